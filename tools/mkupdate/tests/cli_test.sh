#!/usr/bin/env bash
# mkupdate's command line: each bad input ends with a non-zero exit and a message saying what is
# wrong; --help explains every command; a good build and inspect exit 0.   usage: cli_test.sh MKUPDATE
set -uo pipefail
mkupdate=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

expect() {  # exit-status message-part command...
  local want=$1 part=$2 output status
  shift 2
  output=$("$@" 2>&1)
  status=$?
  if { [ "$want" = 0 ] && [ "$status" != 0 ]; } || { [ "$want" != 0 ] && [ "$status" = 0 ]; } ||
     ! grep -qF -- "$part" <<<"$output"; then
    echo "FAIL: $* -> status $status, wanted $want and '$part'; output:"
    echo "$output" | sed 's/^/    /'
    failures=$((failures + 1))
  fi
}

mkdir -p "$work/old" "$work/new"
echo one >"$work/old/a.txt"
echo two >"$work/new/a.txt"
printf 'product_key = "P"\nnew_patch_level = 1\n' >"$work/ok.toml"
printf 'product_key = "P"\nnew_patch_level = 1\nmutex = ["M"]\n' >"$work/bad.toml"
printf 'MZ but no PE header' >"$work/notpe.exe"
stub=$work/stub.exe
{ printf 'MZ'; head -c 58 /dev/zero; printf '\x40\x00\x00\x00'; printf 'PE\0\0\x4c\x01'; head -c 16 /dev/zero; printf '\x02\x00'; head -c 64 /dev/zero; } >"$stub"

build=(build --old "$work/old" --new "$work/new" --config "$work/ok.toml" --stub "$stub" -o "$work/u.exe")
expect 0 "Usage" "$mkupdate" --help
expect 0 "--entry-size" "$mkupdate" build --help
expect 0 "difference file" "$mkupdate" diff --help
expect 1 "A subcommand is required" "$mkupdate"
expect 1 "is not a folder" "$mkupdate" build --old "$work/none" --new "$work/new" --config "$work/ok.toml" --stub "$stub" -o "$work/u.exe"
expect 1 "unknown key 'mutex'" "$mkupdate" build --old "$work/old" --new "$work/new" --config "$work/bad.toml" --stub "$stub" -o "$work/u.exe"
expect 1 "is not a Windows executable" "$mkupdate" build --old "$work/old" --new "$work/new" --config "$work/ok.toml" --stub "$work/notpe.exe" -o "$work/u.exe"
expect 1 "--stub is required" "$mkupdate" build --old "$work/old" --new "$work/new" --config "$work/ok.toml" -o "$work/u.exe"
expect 1 "never writes into its input trees" "$mkupdate" build --old "$work/old" --new "$work/new" --config "$work/ok.toml" --stub "$stub" -o "$work/new/u.exe"
expect 0 "1 file records" "$mkupdate" "${build[@]}"
expect 0 "1. write   \"a.txt\"" "$mkupdate" inspect "$work/u.exe"
expect 0 "turns" "$mkupdate" verify "$work/u.exe" --old "$work/old" --new "$work/new"
expect 1 "neither an update executable" "$mkupdate" inspect "$work/ok.toml"
expect 1 "File does not exist" "$mkupdate" diff "$work/none" "$work/new/a.txt" -o "$work/d"
expect 0 "" "$mkupdate" diff "$work/old/a.txt" "$work/new/a.txt" -o "$work/a.diff"
expect 0 "" "$mkupdate" apply "$work/old/a.txt" "$work/a.diff" -o "$work/a.rebuilt"
cmp -s "$work/a.rebuilt" "$work/new/a.txt" || { echo "FAIL: apply did not rebuild a.txt"; failures=$((failures + 1)); }
expect 1 "CRC-32" "$mkupdate" apply "$work/new/a.txt" "$work/a.diff" -o "$work/x"
expect 1 "cannot be written in code page 932" "$mkupdate" diff "$work/old/a.txt" "$work/new/a.txt" --target-name "ä.txt" -o "$work/d"
[ -e "$work/new/u.exe" ] && { echo "FAIL: wrote into the new tree"; failures=$((failures + 1)); }
exit $((failures > 0))
