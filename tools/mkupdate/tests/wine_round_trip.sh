#!/usr/bin/env bash
# Round trip through the real updater under Wine: make an old and a new product tree, install
# the old one (files, and registry keys from mkupdate init's .reg file), build the update with mkupdate, run it through the
# dialog driver and require the installed tree to be byte for byte the new one.
#   usage: wine_round_trip.sh CASE MKUPDATE UPDATER_EXE UIDRIVER_EXE LOCALE_DIR
#   CASE: generated (new, removed, changed, unchanged files, nested folders, names in code page
#         932), large (a 100 MB file with scattered changes), real-pair (two releases of a
#         32-bit Windows program from the npm registry, cached in bench/cache)
# Runs inside a Wine session (scripts/wine-session.sh): WINEPREFIX and DISPLAY are set.
set -euo pipefail
case=$1 mkupdate=$2 updater=$3 uidriver=$4 locales=$5
root=$(cd "$(dirname "$0")/../../.." && pwd)
: "${WINEPREFIX:?run inside a Wine session}"
export LOCPATH=$locales LC_ALL=ja_JP.UTF-8

work=$(mktemp -d "${TMPDIR:-/tmp}/mkupdate-round-trip-XXXXXX")
product="MkupdateRoundTrip_${case}_$$"
key="HKCU\\Software\\ORBA\\$product"
cleanup() {
  wine reg delete "$key" /f >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
old=$work/old new=$work/new
mkdir -p "$old" "$new"
"$root/scripts/demo/make_tarvo.sh" "$old" 1 1
"$root/scripts/demo/make_tarvo.sh" "$new" 1 2

# Scattered edits of a file: count blocks of up to 64 random bytes written over it.
scatter() {  # file count
  local size i
  size=$(stat -c %s "$1")
  for i in $(seq 1 "$2"); do
    head -c $((i % 64 + 1)) /dev/urandom |
      dd of="$1" bs=1 seek=$(((i * 2654435761) % (size - 64))) conv=notrunc status=none
  done
}

case $case in
  generated)
    mkdir -p "$old/data/maps" "$old/gone/deeper" "$new/data/maps" "$new/data/新しい/深い" "$new/セーブ"
    echo "unchanged" | tee "$old/same.txt" >"$new/same.txt"
    head -c 300000 /dev/urandom >"$old/data/maps/world.map"
    cp "$old/data/maps/world.map" "$new/data/maps/world.map"
    scatter "$new/data/maps/world.map" 12
    echo "old text" >"$old/readme.txt"
    echo "new text, longer than the old one" >"$new/readme.txt"
    echo "removed" >"$old/gone/deeper/removed.dat"
    echo "removed too" >"$old/old_intro.dat"
    head -c 20000 /dev/urandom >"$new/data/新しい/深い/追加.bin"
    echo "セーブ" >"$new/セーブ/説明.txt"
    : >"$new/empty.dat"
    ;;
  large)
    head -c 100000000 /dev/urandom >"$old/large.pak"
    cp "$old/large.pak" "$new/large.pak"
    scatter "$new/large.pak" 300
    ;;
  real-pair)
    fetch() {  # version -> folder with the unpacked package
      local cache=$root/bench/cache name=esbuild-win32-ia32-$1
      mkdir -p "$cache"
      if [ ! -f "$cache/$name/package/esbuild.exe" ]; then
        (cd "$cache" && npm pack --silent "@esbuild/win32-ia32@$1" >/dev/null &&
          mkdir -p "$name" && tar -xzf "$name.tgz" -C "$name")
      fi
      echo "$cache/$name/package"
    }
    cp "$(fetch 0.25.11)/esbuild.exe" "$old/esbuild.exe"
    cp "$(fetch 0.25.12)/esbuild.exe" "$new/esbuild.exe"
    ;;
  *) echo "unknown case $case" >&2; exit 2 ;;
esac

cat >"$work/update.toml" <<TOML
product_key = "$product"
new_patch_level = 2
required_patch_level = 1
self_removal = false
completion_message = "round trip done"
TOML
"$mkupdate" build --old "$old" --new "$new" --config "$work/update.toml" --stub "$updater" \
  -o "$work/update.exe"
"$mkupdate" inspect "$work/update.exe" | grep -E '^  [0-9]+\. (write|patch|delete)' || true

installed=$work/installed
cp -a "$old" "$installed"
# The registry as the product's installer leaves it: the .reg file of mkupdate init.
"$mkupdate" init "$work/setup" --product-key "$product" --install-folder "$(winepath -w "$installed")" \
  --patch-level 1 >/dev/null
wine regedit /s "$(winepath -w "$work/setup/product.reg")"
mkdir -p "$work/temp"
status=0
wine "$uidriver" --answer OK --timeout 600000 --work "$(winepath -w "$work/temp")" \
  -- "$(winepath -w "$work/update.exe")" >"$work/driver.log" 2>&1 || status=$?
cat "$work/driver.log"
grep -q 'round trip done' "$work/driver.log" || { echo "FAIL: no completion message (driver status $status)"; exit 1; }
# Files only: the updater removes files, never folders, so emptied folders stay.
files() { (cd "$1" && find . -type f | sort); }
diff <(files "$new") <(files "$installed") || { echo "FAIL: the installed files are not the new tree's"; exit 1; }
while IFS= read -r file; do
  cmp "$new/$file" "$installed/$file" || { echo "FAIL: $file differs from the new tree"; exit 1; }
done < <(files "$new")
level=$(wine reg query "$key\\PL" /v 0 | tr -d '\r' | awk '/REG_DWORD/ {print $3}')
[ "$level" = "0x2" ] || { echo "FAIL: patch level is '$level', not 2"; exit 1; }
echo "PASS: $case, update of $(stat -c %s "$work/update.exe") bytes"
