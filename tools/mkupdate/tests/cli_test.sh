#!/usr/bin/env bash
# mkupdate's command line: each bad input ends with exit status 1 and a message naming what is
# wrong, each bad command line with 2; --help and --version explain; good runs exit 0 and leave
# only their output; warnings name what players would meet.   usage: cli_test.sh MKUPDATE
set -uo pipefail
mkupdate=$1
root=$(cd "$(dirname "$0")/../../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

. "$(dirname "$0")/expectations.sh"

# The folder holds nothing but what is named (no temporary or half-written file).
expect_only() {  # folder names...
  local folder=$1 left
  shift
  left=$(cd "$folder" && ls -A | sort | tr '\n' ' ')
  [ "$left" = "$(printf '%s\n' "$@" | sed '/^$/d' | sort | tr '\n' ' ')" ] || fail "$folder holds: $left; wanted: $*"
}

mkdir -p "$work/old" "$work/new" "$work/out"
echo one >"$work/old/a.txt"
echo two >"$work/new/a.txt"
printf 'product_key = "P"\nrequired_patch_level = 1\nnew_patch_level = 2\n' >"$work/ok.toml"
printf 'product_key = "P"\nnew_patch_level = 1\nmutex = ["M"]\n' >"$work/bad.toml"
printf 'MZ but no PE header' >"$work/notpe.exe"
stub=$work/stub.exe
python3 "$(dirname "$0")/fake_stub.py" "$stub"
head -c 800 "$stub" >"$work/cut.exe"

out=$work/out/u.exe
build=(build --old "$work/old" --new "$work/new" --config "$work/ok.toml" --stub "$stub" -o "$out")
expect 0 "Usage" "$mkupdate" --help
expect 0 "Exit codes: 0 done; 1 an input was refused" "$mkupdate" --help
expect 0 "--entry-size" "$mkupdate" build --help
expect 0 "update-v1.0.exe and update-v1.1.exe" "$mkupdate" build --help
expect 0 "difference file" "$mkupdate" diff --help
expect 0 "mkupdate 1." "$mkupdate" --version
expect 2 "A subcommand is required" "$mkupdate"
expect 2 "--stub is required" "$mkupdate" build --old "$work/old" --new "$work/new" --config "$work/ok.toml" -o "$out"
expect 2 "--entry-size" "$mkupdate" "${build[@]}" --entry-size 0
expect 2 "The following argument was not expected: --colour" "$mkupdate" inspect "$out" --colour
expect 1 "is not a folder" "$mkupdate" build --old "$work/none" --new "$work/new" --config "$work/ok.toml" --stub "$stub" -o "$out"
expect 1 "unknown key 'mutex'" "$mkupdate" build --old "$work/old" --new "$work/new" --config "$work/bad.toml" --stub "$stub" -o "$out"
expect 1 "is not a Windows executable" "$mkupdate" build --old "$work/old" --new "$work/new" --config "$work/ok.toml" --stub "$work/notpe.exe" -o "$out"
expect 1 "stub: $work/out is a folder, not a file" "$mkupdate" build --old "$work/old" --new "$work/new" --config "$work/ok.toml" --stub "$work/out" -o "$out"
expect 1 "is cut short: its section .text ends at byte 1024 but the file has 800 bytes" "$mkupdate" build --old "$work/old" --new "$work/new" --config "$work/ok.toml" --stub "$work/cut.exe" -o "$out"
expect 1 "never writes into its input trees" "$mkupdate" build --old "$work/old" --new "$work/new" --config "$work/ok.toml" --stub "$stub" -o "$work/new/u.exe"
expect_only "$work/out"
expect 0 "u.exe: 1 file record, 0 registry records, script" "$mkupdate" "${build[@]}"
expect_only "$work/out" u.exe
expect 0 "1. write   \"a.txt\"" "$mkupdate" inspect "$out"
expect 0 '"operation": "write"' "$mkupdate" inspect --json "$out"
json=$("$mkupdate" inspect --json "$out")
python3 -c 'import json, sys; d = json.loads(sys.argv[1]); assert d["kind"] == "executable" and d["script"]["files"][0]["name"] == "a.txt" and d["script"]["required_patch_level"] == 1, d' "$json" ||
  fail "inspect --json does not describe the update"
expect 0 "turns" "$mkupdate" verify "$out" --old "$work/old" --new "$work/new"
expect 1 "would differ from the new tree" "$mkupdate" verify "$out" --old "$work/old" --new "$work/old"
# All its names are ASCII: no code page could change what verify found, so none is suggested.
"$mkupdate" verify "$out" --old "$work/old" --new "$work/old" 2>&1 | grep -q "code page" &&
  fail "verify of an update of ASCII names suggests another code page"
expect 1 "neither an update executable" "$mkupdate" inspect "$work/ok.toml"
expect 1 "cannot open $work/none" "$mkupdate" inspect "$work/none"
expect 1 "cannot open $work/none" "$mkupdate" diff "$work/none" "$work/new/a.txt" -o "$work/d"
expect 0 "" "$mkupdate" diff "$work/old/a.txt" "$work/new/a.txt" -o "$work/out/a.diff"
expect 0 "" "$mkupdate" apply "$work/old/a.txt" "$work/out/a.diff" -o "$work/out/a.rebuilt"
cmp -s "$work/out/a.rebuilt" "$work/new/a.txt" || fail "apply did not rebuild a.txt"
expect 1 "CRC-32" "$mkupdate" apply "$work/new/a.txt" "$work/out/a.diff" -o "$work/out/x"
expect 1 "cannot be written in code page 932" "$mkupdate" diff "$work/old/a.txt" "$work/new/a.txt" --target-name "ä.txt" -o "$work/out/d"
expect_only "$work/out" u.exe a.diff a.rebuilt
head -c 30 "$work/out/a.diff" >"$work/cut.diff"
expect 1 "unreadable difference file" "$mkupdate" inspect "$work/cut.diff"
expect 1 '"error"' "$mkupdate" inspect --json "$work/cut.diff"
[ -e "$work/new/u.exe" ] && fail "wrote into the new tree"

# A build for code page 1252: verify and inspect name --code-page until it is given.
mkdir -p "$work/w1" "$work/w2" "$work/w"
printf 'x' >"$work/w1/Größe.txt"
printf 'y' >"$work/w2/Größe.txt"
printf 'product_key = "P"\nrequired_patch_level = 1\nnew_patch_level = 2\ncode_page = 1252\ncompletion_message = "Fertig: Größe"\n' >"$work/w.toml"
expect 0 "" "$mkupdate" build --old "$work/w1" --new "$work/w2" --config "$work/w.toml" --stub "$stub" -o "$work/w/u.exe"
expect 1 "an update built with another code_page needs --code-page" "$mkupdate" verify "$work/w/u.exe" --old "$work/w1" --new "$work/w2"
expect 0 "turns" "$mkupdate" verify "$work/w/u.exe" --old "$work/w1" --new "$work/w2" --code-page 1252
expect 0 "needs --code-page" "$mkupdate" inspect "$work/w/u.exe"
expect 0 "\"Größe.txt\"" "$mkupdate" inspect "$work/w/u.exe" --code-page 1252

# Tarvo.EXE in the old tree: missing, or version 1.0 (which the updater refuses): a warning each.
if command -v i686-w64-mingw32-windres >/dev/null; then
  mkdir -p "$work/t10" "$work/t11" "$work/t12" "$work/t"
  "$root/scripts/demo/make_tarvo.sh" "$work/t10" 1 0
  "$root/scripts/demo/make_tarvo.sh" "$work/t11" 1 1
  "$root/scripts/demo/make_tarvo.sh" "$work/t12" 1 2
  expect 0 "warning: $work/t10/Tarvo.EXE has version 1.0.0.0, which the updater refuses" "$mkupdate" build --old "$work/t10" --new "$work/t12" --config "$work/ok.toml" --stub "$stub" -o "$work/t/u.exe" -q
  expect 0 "warning: $work/t10/Tarvo.EXE has version 1.0.0.0, which the updater refuses" "$mkupdate" verify "$work/t/u.exe" --old "$work/t10" --new "$work/t12"
  output=$("$mkupdate" build --old "$work/t11" --new "$work/t12" --config "$work/ok.toml" --stub "$stub" -o "$work/t/u.exe" -q 2>&1)
  [ -z "$output" ] || fail "a build over Tarvo 1.1 warned: $output"
else
  fail "i686-w64-mingw32-windres is missing (scripts/setup.sh installs it)"
fi
expect 0 "warning: the old tree $work/old has no Tarvo.EXE" "$mkupdate" "${build[@]}" -q

# Progress: one line per phase in a log; on a terminal one line, rewritten.
log=$("$mkupdate" "${build[@]}" --jobs 3 2>&1 >/dev/null | grep -v '^mkupdate: warning: ')
phases=$(cut -d: -f2 <<<"$log" | tr '\n' ',')
[ "$phases" = " comparing, differencing, writing and checking," ] ||
  fail "the phases in a log: $log"
grep -q $'\r' <<<"$log" && fail "a log holds carriage returns: $log"
grep -qF "(3 jobs," <<<"$log" || fail "--jobs 3 is not shown: $log"
# What a build says of itself, in words that count right.
said=(
  "comparing: 4 bytes, in"
  "1 file in the new tree; $work/old: 1 file, 1 changed, 0 added, 0 removed"
  "(1 job, memory budget"
  "writing and checking: 1 update, "
  "u.exe: 1 file record, 0 registry records, script"
  "in 1 entry; carried out on"
)
log=$("$mkupdate" "${build[@]}" --jobs 1 2>&1)
for part in "${said[@]}"; do
  grep -qF -- "$part" <<<"$log" || fail "a build says no '$part': $log"
done
expect 0 "u.exe, the update of $work/old: 1 file record:" "$mkupdate" "${build[@]}" -v
expect 0 "mkupdate:   write a.txt: " "$mkupdate" "${build[@]}" -v
# A folder warning that two old trees give alike: once, naming both.
for version in f1.0 f1.1; do mkdir -p "$work/$version"; echo "$version" >"$work/$version/a.txt"; done
mkdir -p "$work/fnew/saves/slot1" "$work/f"
echo new >"$work/fnew/a.txt"
printf 'product_key = "P"\nnew_patch_level = 3\n[old."f1.0"]\nrequired_patch_level = 1\n[old."f1.1"]\nrequired_patch_level = 2\n' >"$work/f.toml"
log=$("$mkupdate" build -q --old "$work/f1.0" --old "$work/f1.1" --new "$work/fnew" --config "$work/f.toml" --stub "$stub" -o "$work/f/u.exe" 2>&1)
[ "$(grep -c "folder 'saves'" <<<"$log")" = 1 ] || fail "the empty folder is not warned of once: $log"
grep -qF "folder 'saves' of the new tree holds no file and is not in the old tree: the updater only writes files, so players will not get it (old trees $work/f1.0 and $work/f1.1)" <<<"$log" ||
  fail "the folder warning does not name both old trees: $log"
# A mistyped option is named as such, not as the option it was meant to be.
for mistyped in --olds --nwe; do
  typed=("${build[@]/--old/$mistyped}")
  [ "$mistyped" = --nwe ] && typed=("${build[@]/--new/$mistyped}")
  expect 2 "The following arguments were not expected: $mistyped" "$mkupdate" "${typed[@]}"
  "$mkupdate" "${typed[@]}" 2>&1 | grep -q "is required" && fail "$mistyped is reported as a missing option"
done
expect 2 "The following arguments were not expected: --nwe" "$mkupdate" verify "$out" --old "$work/old" --nwe "$work/new"
expect 0 "memory budget 209.7 MB)" "$mkupdate" "${build[@]}" --memory 200MiB
expect 1 "a memory budget of 1 MiB is too small to difference $work/old/a.txt (4 bytes): give at least " "$mkupdate" "${build[@]}" --memory 1MiB
expect 1 " MiB (--memory " "$mkupdate" "${build[@]}" --memory 1MiB
expect 2 "--jobs" "$mkupdate" "${build[@]}" --jobs 0
shown=$(script -qec "$(printf '%q ' "$mkupdate" "${build[@]}")" /dev/null)
if [ -n "${MKUPDATE_UNDER_WINE:-}" ]; then
  # Wine's console draws what the program writes on the terminal again, a character at a time
  # between its own control sequences.
  drawn=$(sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' <<<"$shown")
  grep -q 'mkupdate:.*differencing:' <<<"$drawn" || fail "no progress line on Wine's console: $drawn"
  # The console shows the UTF-8 of a message as its characters.
  mkdir -p "$work/wide/old" "$work/wide/new"
  echo 1 >"$work/wide/old/ａ.txt"
  echo 2 >"$work/wide/new/Ａ.txt"
  shown=$(LC_ALL=C.UTF-8 script -qec "$(printf '%q ' "$mkupdate" build -q --old "$work/wide/old" --new "$work/wide/new" \
    --config "$work/ok.toml" --stub "$stub" -o "$work/wide/u.exe")" /dev/null)
  drawn=$(sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' <<<"$shown" | tr -d '\r\n')
  grep -qF "warning: 'ａ.txt' is 'Ａ.txt' in the new tree" <<<"$drawn" || fail "a warning on Wine's console reads: $drawn"
  # Windows names the old tree whatever the case of its path.
  upper=$(tr '[:lower:]' '[:upper:]' <<<"$work/wide/old")
  expect 1 "lies inside the product tree $work/wide/old" "$mkupdate" build -q --old "$work/wide/old" --new "$work/wide/new" \
    --config "$work/ok.toml" --stub "$stub" -o "$upper/u.exe"
  expect_only "$work/wide/old" ａ.txt
else
  grep -q $'\r\033\[Kmkupdate: differencing: ' <<<"$shown" || fail "no rewritten progress line on a terminal: $shown"
  grep -q $'\r\033\[Kmkupdate: writing and checking: 0/1 update, 0 bytes of ' <<<"$shown" ||
    fail "no progress line while the update is written and checked: $shown"
fi
exit $((failures > 0))
