#!/usr/bin/env bash
# Inputs made to break mkupdate's readers: each ends with exit status 1 and a message naming
# what is wrong, within a time limit, by no signal, and leaves no output behind.
#   usage: hostile_inputs_test.sh MKUPDATE
set -uo pipefail
mkupdate=$1
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

. "$here/expectations.sh"

mkdir -p "$work/old" "$work/new" "$work/out"
echo one >"$work/old/a.txt"
echo two >"$work/new/a.txt"
python3 "$here/fake_stub.py" "$work/stub.exe"
printf 'product_key = "P"\nrequired_patch_level = 1\nnew_patch_level = 2\n' >"$work/u.toml"
"$mkupdate" build -q --old "$work/old" --new "$work/new" --config "$work/u.toml" --stub "$work/stub.exe" \
  -o "$work/good.exe" || fail "the good update is not built"
python3 "$here/hostile_inputs.py" "$work" "$work/stub.exe" "$work/good.exe"
mkfifo "$work/fifo.ico"

# A refusal: status 1 (not a signal's 128 and up, not timeout's 124), the message, no output.
refused() {  # message-part command...
  local part=$1 output status
  shift
  output=$(timeout 120 "$@" 2>&1)
  status=$?
  if [ "$status" != 1 ] || ! grep -qF -- "$part" <<<"$output"; then
    fail "$* -> status $status, wanted 1 and '$part'; output:"
    echo "$output" | head -c 2000 | sed 's/^/    /'
  fi
  [ -z "$(ls -A "$work/out")" ] || fail "$* left: $(ls -A "$work/out")"
  rm -rf "$work/out" && mkdir "$work/out"
}

build_with() {  # config-lines stub message-part
  printf 'product_key = "P"\nrequired_patch_level = 1\nnew_patch_level = 2\n%s\n' "$1" >"$work/hostile.toml"
  refused "$3" "$mkupdate" build -q --old "$work/old" --new "$work/new" --config "$work/hostile.toml" \
    --stub "$2" -o "$work/out/u.exe"
}

build_with '[version_info]
file_version = "1.2"' "$work/reloc-wrap.exe" "a base relocation block of 4294967288 bytes at byte 0 of the 16-byte relocation table does not fit it"
build_with '[version_info]
file_version = "1.2"' "$work/directory-behind.exe" "directory-behind.exe: data directory 6 (28 bytes at address 12288) reaches its resource section at address 8192 or lies behind it; only the resources and the base relocations may lie there"
build_with '' "$work/shared-dirs.exe" "is not an updater stub: its resources: resource section: a directory is reached twice"
build_with 'icon = "fifo.ico"' "$work/stub.exe" "icon 'fifo.ico': cannot read $work/fifo.ico: $work/fifo.ico is a named pipe (FIFO), not a regular file"
build_with 'icon = "png8.ico"' "$work/stub.exe" "icon 'png8.ico': not a usable icon file (.ico): image 1 is a PNG image of 8 bytes"
build_with 'icon = "huge-bitmap.ico"' "$work/stub.exe" "image 1 is a bitmap of width 2147483647 and height 2147483647"
build_with "[version_info]
file_version = \"1.2\"
product_name = \"$(head -c 33000 /dev/zero | tr '\0' T)\"" "$work/stub.exe" "[version_info] takes 66"
build_with '[version_info]
file_version = "1.2"
product_name = "Tarvo‮exe.gpj"' "$work/stub.exe" "product_name holds U+202E (RIGHT-TO-LEFT OVERRIDE) at character 6"
refused "a zlib stream of" "$mkupdate" inspect "$work/claims-4gib.exe"
refused "claims to decode to 4294967295 bytes" "$mkupdate" inspect --json "$work/claims-4gib.exe"
refused "claims to decode to 4294967295 bytes" "$mkupdate" verify "$work/claims-4gib.exe" --old "$work/old" --new "$work/new"
exit $((failures > 0))
