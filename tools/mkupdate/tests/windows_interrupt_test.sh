#!/usr/bin/env bash
# Ctrl-C (as Wine delivers it: SIGINT becomes the console's CTRL_C_EVENT) in the middle of a
# build of the Windows mkupdate: the process ends as Ctrl-C ends a program, and neither the
# update nor any of its temporary files is left in the output folder.   usage: windows_interrupt_test.sh MKUPDATE_EXE
# Runs inside a Wine session (scripts/wine-session.sh) of a 64-bit prefix.
set -uo pipefail
exe=$1
: "${WINEPREFIX:?run inside a Wine session}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/old" "$work/new" "$work/out"
# A build that spends seconds writing its output: a large new file that compresses slowly.
head -c 20000000 /dev/urandom >"$work/old/data.bin"
head -c 45000000 /dev/urandom | base64 >"$work/new/data.txt"
printf 'product_key = "P"\nrequired_patch_level = 1\nnew_patch_level = 2\n' >"$work/u.toml"
python3 "$(dirname "$0")/fake_stub.py" "$work/stub.exe"

wine "$exe" build -q --jobs 1 --old "$work/old" --new "$work/new" --config "$work/u.toml" --stub "$work/stub.exe" \
  -o "$work/out/interrupted.exe" 2>"$work/stderr" &
launcher=$!
for _ in $(seq 1500); do
  ls "$work/out" | grep -q partial && break
  sleep 0.02
done
partial=$(ls "$work/out")
# The program itself, not the launcher that Wine starts it from.
program=$(pgrep -f "^Z:.*mkupdate.exe build .*interrupted.exe")
if [ -z "$partial" ] || [ -z "$program" ]; then
  echo "FAIL: the build was not caught writing (output folder: '$partial', process: '$program')"
  wait "$launcher"
  exit 1
fi
kill -INT "$program"
wait "$launcher"
status=$?
for _ in $(seq 100); do pgrep -f "^Z:.*mkupdate.exe build .*interrupted.exe" >/dev/null || break; sleep 0.05; done
left=$(ls -A "$work/out")
if pgrep -f "^Z:.*mkupdate.exe build .*interrupted.exe" >/dev/null; then
  echo "FAIL: mkupdate.exe still runs after Ctrl-C"
  exit 1
fi
# STATUS_CONTROL_C_EXIT (0xC000013A), of which Wine passes on the low byte.
if [ "$status" != 58 ]; then
  echo "FAIL: after Ctrl-C the exit status is $status, not that of a program Ctrl-C ended (58)"
  exit 1
fi
if [ -n "$left" ]; then
  echo "FAIL: after Ctrl-C the output folder holds: $left (while writing it held: $partial)"
  exit 1
fi
echo "PASS: Ctrl-C while $partial was written left nothing behind"
