#!/usr/bin/env bash
# mkupdate build with the real updater as its stub: accepted whole; refused, with the reason and
# nothing written, when it is cut short, a folder, a DLL, another program (the product itself) or
# already carries a package.
#   usage: real_stub_test.sh MKUPDATE UPDATER_EXE XPKD_DLL PRODUCT_EXE
set -uo pipefail
mkupdate=$1 updater=$2 dll=$3 product=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

. "$(dirname "$0")/expectations.sh"

mkdir -p "$work/old" "$work/new" "$work/out"
echo one >"$work/old/a.txt"
echo two >"$work/new/a.txt"
printf 'product_key = "P"\nrequired_patch_level = 1\nnew_patch_level = 2\n' >"$work/u.toml"
build() {  # stub output
  "$mkupdate" build -q --old "$work/old" --new "$work/new" --config "$work/u.toml" --stub "$1" -o "$2"
}
size=$(stat -c %s "$updater")
cut=$((size / 2))
head -c "$cut" "$updater" >"$work/cut.exe"

expect 0 "" build "$updater" "$work/whole.exe"
expect 0 "turns" "$mkupdate" verify "$work/whole.exe" --old "$work/old" --new "$work/new"
expect 1 "but the file has $cut bytes" build "$work/cut.exe" "$work/out/u.exe"
expect 1 "is cut short: its section" build "$work/cut.exe" "$work/out/u.exe"
expect 1 "is a folder, not a file" build "$work/out" "$work/out/u.exe"
expect 1 "is not an executable program (a DLL" build "$dll" "$work/out/u.exe"
expect 1 "already carries an update package" build "$work/whole.exe" "$work/out/u.exe"
expect 1 "stub $product is not an updater stub: it has no RCDATA resource ORBA_UPDATER" build "$product" "$work/out/u.exe"
version=$(sed -n 's/^#define UPDATER_VERSION "\(.*\)"$/\1/p' "$(dirname "$0")/../../../res/updater_marker.h")
expect 0 "updater: $version" "$mkupdate" inspect "$work/whole.exe"
expect 0 "whole.exe: updater $version" "$mkupdate" verify "$work/whole.exe" --old "$work/old" --new "$work/new"
[ -z "$(ls -A "$work/out")" ] || { echo "FAIL: left in the output folder: $(ls -A "$work/out")"; failures=$((failures + 1)); }
[ "$size" -gt 65536 ] || { echo "FAIL: the updater has only $size bytes; the cut proves nothing"; failures=$((failures + 1)); }
exit $((failures > 0))
