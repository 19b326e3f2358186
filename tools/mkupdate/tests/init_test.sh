#!/usr/bin/env bash
# mkupdate init: the starter update.toml and the installer's .reg file, what they hold for the
# product key, and the refusals that leave nothing behind.   usage: init_test.sh MKUPDATE
set -uo pipefail
mkupdate=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

. "$(dirname "$0")/expectations.sh"

reg_text() { iconv -f UTF-16 -t UTF-8 "$1" | tr -d '\r'; }

expect 0 "wrote $work/setup/update.toml and $work/setup/product.reg for the product key Tarvo Games\\Tarvo" \
  "$mkupdate" init "$work/setup" --product-key 'Tarvo Games\Tarvo' --patch-level-slot 3 --patch-level 2 \
  --install-folder 'D:\Spiele\Tarvo "Gold"'
grep -qxF 'product_key = "Tarvo Games\\Tarvo"' "$work/setup/update.toml" || fail "update.toml's product_key: $(grep product_key "$work/setup/update.toml")"
for line in 'patch_level_slot = 3' 'required_patch_level = 2' 'new_patch_level = 3'; do
  grep -qxF "$line" "$work/setup/update.toml" || fail "update.toml lacks '$line'"
done
[ "$(head -c 2 "$work/setup/product.reg" | od -An -tx1 | tr -d ' ')" = fffe ] || fail "product.reg is not UTF-16 with a byte order mark"
reg=$(reg_text "$work/setup/product.reg")
for line in 'Windows Registry Editor Version 5.00' \
  '[HKEY_CURRENT_USER\Software\ORBA\Tarvo Games\Tarvo]' \
  '[HKEY_CURRENT_USER\Software\ORBA\Tarvo Games\Tarvo\Install]' \
  '"InstallInfo"="D:\\Spiele\\Tarvo \"Gold\""' \
  '[HKEY_CURRENT_USER\Software\ORBA\Tarvo Games\Tarvo\PL]' \
  '"3"=dword:00000002'; do
  grep -qxF -- "$line" <<<"$reg" || fail "product.reg lacks '$line'; it holds:"$'\n'"$reg"
done

# The defaults: key Tarvo, slot 0, level 0, a folder named after the key.
expect 0 "for the product key Tarvo" "$mkupdate" init "$work/plain"
grep -qxF '"InstallInfo"="C:\\Games\\Tarvo"' <<<"$(reg_text "$work/plain/product.reg")" || fail "default InstallInfo"
grep -qxF '"0"=dword:00000000' <<<"$(reg_text "$work/plain/product.reg")" || fail "default patch level"
grep -qxF 'required_patch_level = 0' "$work/plain/update.toml" || fail "default required_patch_level"

# Never over what exists, and nothing left by a refusal.
expect 1 "$work/setup/update.toml exists already" "$mkupdate" init "$work/setup"
echo keep >"$work/only_reg.reg"
mkdir "$work/half" && cp "$work/only_reg.reg" "$work/half/product.reg"
expect 1 "$work/half/product.reg exists already" "$mkupdate" init "$work/half"
[ "$(ls -A "$work/half")" = product.reg ] || fail "a refused init left: $(ls -A "$work/half")"
while IFS='|' read -r key message; do
  expect 1 "$message" "$mkupdate" init "$work/bad" --product-key "$key"
  [ -e "$work/bad" ] && fail "a refused key '$key' left $work/bad" && rm -rf "$work/bad"
done <<'CASES'
HKEY_CURRENT_USER\Software\ORBA\Tarvo|product_key 'HKEY_CURRENT_USER\Software\ORBA\Tarvo' names a root key: the updater reads HKEY_CURRENT_USER\Software\ORBA\<product_key>
SOFTWARE\Tarvo Games\Tarvo|is a path from the root key's top
\Tarvo|begins or ends with a backslash
Tarvo\|begins or ends with a backslash
Tarvo\\Gold|has an empty level
CASES
expect 1 "cannot make the folder $work/no/such" "$mkupdate" init "$work/no/such"
expect 0 "--install-folder" "$mkupdate" init --help
exit $((failures > 0))
