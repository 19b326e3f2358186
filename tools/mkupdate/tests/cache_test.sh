#!/usr/bin/env bash
# The difference cache through the real mkupdate: the update is the same bytes with and without
# it, cold and warm; damaged, foreign and wrong entries and folders give a warning and an update
# made without them; racing builds and workers agree; plan, diff --cache and build --offline
# spread a build as a farm would (the README's xargs -P example); prune keeps within its size.
#   usage: cache_test.sh MKUPDATE
set -uo pipefail
mkupdate=$1
work=$(mktemp -d)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
here=$(dirname "$0")
. "$here/expectations.sh"

expect_same() {  # file reference what
  cmp -s "$1" "$2" || fail "$3: $1 differs from $2"
}
# Runs a build, expecting exit 0 and, when given, a part of its messages.
build_ok() {  # output message-part cache-options...
  local out=$1 part=$2 messages status
  shift 2
  mkdir -p "$(dirname "$out")"
  messages=$("$mkupdate" build --old "$work/v1" --old "$work/v2" --new "$work/v3" --config "$work/update.toml" \
    --stub "$work/stub.exe" -o "$out" "$@" 2>&1)
  status=$?
  if [ "$status" != 0 ] || ! grep -qF -- "$part" <<<"$messages"; then
    fail "build -o $out $* -> status $status, wanted 0 and '$part'; output:"
    echo "$messages" | sed 's/^/    /'
  fi
  last_messages=$messages
}
no_temporaries() {  # folder
  local left
  left=$(find "$1" -name '.mkupdate-tmp-*' | head -3)
  [ -z "$left" ] || fail "temporary files left in $1: $left"
}

python3 "$here/make_cache_trees.py" "$work"

# Without a cache: the reference updates (one per old tree).
build_ok "$work/ref/u.exe" "differencing"
ref1=$work/ref/u-v1.exe ref2=$work/ref/u-v2.exe
[ -s "$ref1" ] && [ -s "$ref2" ] || fail "the reference build wrote no updates"
"$mkupdate" inspect "$ref1" | grep -q "patch" || fail "the reference update holds no patch record: the trees test nothing"

# Cold, then warm, with one job and with several: the same bytes every time.
cache=$work/cache
build_ok "$work/cold/u.exe" ", 0 from the cache" --cache "$cache"
build_ok "$work/warm/u.exe" " from the cache" --cache "$cache"
grep -qF ", 0 from the cache" <<<"$last_messages" && fail "the warm build took nothing from the cache"
build_ok "$work/warm1/u.exe" " from the cache" --cache "$cache" --jobs 1
for run in cold warm warm1; do
  expect_same "$work/$run/u-v1.exe" "$ref1" "$run build"
  expect_same "$work/$run/u-v2.exe" "$ref2" "$run build"
done
[ -f "$cache/mkupdate-cache" ] || fail "the cache has no marker file"
no_temporaries "$cache"
entries=$(find "$cache" -name '*.entry' | wc -l)
[ "$entries" -ge 2 ] || fail "the cache holds $entries entries"

# Damaged entries: a flipped byte, a cut, another file under an entry's name. Each is named in a
# warning, made again (the next build is quiet) and never used.
mapfile -t names < <(find "$cache" -name '*.entry' | sort)
python3 - "${names[0]}" "${names[1]}" "${names[2]:-${names[1]}}" <<'PY'
import sys
flip, cut, foreign = sys.argv[1:4]
data = bytearray(open(flip, "rb").read()); data[len(data) // 2] ^= 0x10; open(flip, "wb").write(data)
data = open(cut, "rb").read(); open(cut, "wb").write(data[: len(data) - 40])
if foreign != cut:
    open(foreign, "wb").write(b"not an entry at all\n")
PY
build_ok "$work/damaged/u.exe" "its checksum does not match; the difference is made again and replaces it" --cache "$cache"
# Named by its path, which the Windows build shows with backslashes.
grep -qF "$(basename "${names[0]}")" <<<"$last_messages" || fail "the warning does not name ${names[0]}"
grep -qF "cut short" <<<"$last_messages" || fail "no warning of the entry cut short: $last_messages"
expect_same "$work/damaged/u-v1.exe" "$ref1" "build over damaged entries"
expect_same "$work/damaged/u-v2.exe" "$ref2" "build over damaged entries"
build_ok "$work/repaired/u.exe" "from the cache" --cache "$cache"
grep -qF "warning: cache entry" <<<"$last_messages" && fail "damaged entries were not made again: $last_messages"

# An entry whose checksum holds but whose difference is wrong (written by a faulty program): the
# update fails its own check, and is made again without the cache.
python3 - "${names[0]}" <<'PY'
import hashlib, struct, sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
head = 8 + 64 + 24
diff = data[head:-32]
diff[-2] ^= 0x01
body = data[:head] + diff
open(path, "wb").write(body + hashlib.sha256(body).digest())
PY
build_ok "$work/wrong/u.exe" "building again without the cache" --cache "$cache"
expect_same "$work/wrong/u-v1.exe" "$ref1" "build over a wrong entry"
expect_same "$work/wrong/u-v2.exe" "$ref2" "build over a wrong entry"
rm -f "${names[0]}"

# Folders that are no cache: one holding other files (left as it was), a file, another format.
mkdir -p "$work/foreign"
echo "my notes" >"$work/foreign/notes.txt"
build_ok "$work/foreign-out/u.exe" "is not an mkupdate cache: it holds notes.txt" --cache "$work/foreign"
expect_same "$work/foreign-out/u-v1.exe" "$ref1" "build with a foreign folder"
[ "$(ls -A "$work/foreign")" = "notes.txt" ] || fail "the foreign folder was changed: $(ls -A "$work/foreign")"
echo "a file" >"$work/plain-file"
build_ok "$work/file-out/u.exe" "$work/plain-file is not a folder" --cache "$work/plain-file"
expect_same "$work/file-out/u-v2.exe" "$ref2" "build with a file as cache"
mkdir -p "$work/other-format"
printf 'mkupdate difference cache\nformat 9\n' >"$work/other-format/mkupdate-cache"
build_ok "$work/format-out/u.exe" "does not mark a cache of this mkupdate" --cache "$work/other-format"
expect_same "$work/format-out/u-v1.exe" "$ref1" "build with a cache of another format"

# A cache inside a product tree is refused, naming both.
expect 1 "cache $work/v3/cache lies inside the product tree $work/v3" "$mkupdate" build --old "$work/v1" \
  --new "$work/v3" --config "$work/update.toml" --stub "$work/stub.exe" -o "$work/inside.exe" --cache "$work/v3/cache"
[ -e "$work/v3/cache" ] && fail "a cache was made inside the new tree"

# Two builds racing on one fresh cache, and eight workers on one key: all succeed, same bytes.
race=$work/race
for i in 1 2 3 4; do
  mkdir -p "$work/race$i"
  "$mkupdate" build --old "$work/v1" --old "$work/v2" --new "$work/v3" --config "$work/update.toml" \
    --stub "$work/stub.exe" -o "$work/race$i/u.exe" --cache "$race" --quiet >"$work/race$i.log" 2>&1 &
done
status=0
for i in 1 2 3 4; do wait -n || status=$?; done
[ "$status" = 0 ] || fail "a racing build failed: $(cat "$work"/race*.log)"
for i in 1 2 3 4; do
  expect_same "$work/race$i/u-v1.exe" "$ref1" "racing build $i"
  expect_same "$work/race$i/u-v2.exe" "$ref2" "racing build $i"
done
for i in 1 2 3 4 5 6 7 8; do
  "$mkupdate" diff --cache "$work/workers" "$work/v1/data/big.bin" "$work/v3/data/big.bin" >"$work/worker$i.log" 2>&1 &
done
status=0
for i in 1 2 3 4 5 6 7 8; do wait -n || status=$?; done
[ "$status" = 0 ] || fail "a racing worker failed: $(cat "$work"/worker*.log)"
[ "$(find "$work/workers" -name '*.entry' | wc -l)" = 1 ] || fail "eight workers on one key left: $(find "$work/workers" -type f)"
no_temporaries "$race"
no_temporaries "$work/workers"

# The farm: plan lists what is missing, workers fill it (README's example), --offline assembles.
farm=$work/farm
expect 2 "--offline requires --cache" "$mkupdate" build --old "$work/v1" --new "$work/v3" --config "$work/update.toml" \
  --stub "$work/stub.exe" -o "$work/offline.exe" --offline
mkdir -p "$work/offline"
expect 1 "differences are not in the cache $farm" "$mkupdate" build --old "$work/v1" --old "$work/v2" --new "$work/v3" \
  --config "$work/update.toml" --stub "$work/stub.exe" -o "$work/offline/u.exe" --cache "$farm" --offline
expect 1 "data/big.bin (key " "$mkupdate" build --old "$work/v1" --new "$work/v3" \
  --config "$work/update.toml" --stub "$work/stub.exe" -o "$work/offline/u.exe" --cache "$farm" --offline
[ -z "$(ls -A "$work/offline" 2>/dev/null)" ] || fail "a failed offline build left: $(ls -A "$work/offline")"
plan() { "$mkupdate" plan --old "$work/v1" --old "$work/v2" --new "$work/v3" --config "$work/update.toml" --cache "$farm" --json; }
plan >"$work/plan.json" || fail "plan failed"
count=$(jq '.differences | length' "$work/plan.json")
[ "$count" -ge 3 ] || fail "the plan lists $count differences: $(cat "$work/plan.json")"
[ "$(jq '[.differences[] | select(.cached)] | length' "$work/plan.json")" = 0 ] || fail "an empty cache has entries in the plan"
jq -r '.differences[] | select(.cached | not) | .old, .new' "$work/plan.json" |
  xargs -d '\n' -n 2 -P 4 "$mkupdate" diff --cache "$farm" >"$work/xargs.log" 2>&1 || fail "the workers failed: $(cat "$work/xargs.log")"
for key in $(jq -r '.differences[].key' "$work/plan.json"); do
  grep -qF "$key added to" "$work/xargs.log" || fail "no worker filled $key: $(cat "$work/xargs.log")"
done
plan >"$work/plan2.json"
[ "$(jq '[.differences[] | select(.cached | not)] | length' "$work/plan2.json")" = 0 ] || fail "the filled cache still misses: $(cat "$work/plan2.json")"
build_ok "$work/offline/u.exe" "$count from the cache" --cache "$farm" --offline
expect_same "$work/offline/u-v1.exe" "$ref1" "offline build"
expect_same "$work/offline/u-v2.exe" "$ref2" "offline build"

# Offline over a damaged entry: it is named as missing, and nothing is written.
damaged=$(find "$farm" -name '*.entry' | sort | head -1)
printf 'x' >>"$damaged"
rm -rf "$work/offline2"
mkdir -p "$work/offline2"
expect 1 "1 of $count differences are not in the cache $farm" "$mkupdate" build --old "$work/v1" --old "$work/v2" \
  --new "$work/v3" --config "$work/update.toml" --stub "$work/stub.exe" -o "$work/offline2/u.exe" --cache "$farm" --offline
[ -z "$(ls -A "$work/offline2")" ] || fail "a failed offline build left: $(ls -A "$work/offline2")"

# Prune: within the size given (the memos of the trees' file hashes counted), the entries and
# memos used last kept; a folder that is no cache refused.
[ "$(find "$farm/memo" -name '*.memo' | wc -l)" -gt 0 ] || fail "the builds kept no memo in $farm/memo"
kept_files() { find "$farm" \( -name '*.entry' -o -name '*.memo' \) -printf '%s\n'; }
total=$(kept_files | awk '{s += $1} END {print s}')
biggest=$(find "$farm" -name '*.entry' -printf '%s\n' | sort -n | tail -1)
expect 0 "kept" "$mkupdate" cache prune --cache "$farm" --max-size "$((total - 1))"
left=$(kept_files | awk '{s += $1} END {print s + 0}')
[ "$left" -le "$((total - 1))" ] && [ "$left" -gt 0 ] || fail "after prune to $((total - 1)) bytes $left are left (of $total)"
expect 0 "memos of trees' file hashes" "$mkupdate" cache prune --cache "$farm" --max-size 0
[ "$(find "$farm" -name '*.entry' | wc -l)" = 0 ] || fail "prune to 0 left entries"
[ "$(find "$farm" -name '*.memo' | wc -l)" = 0 ] || fail "prune to 0 left memos"
[ -f "$farm/mkupdate-cache" ] || fail "prune removed the marker"
expect 1 "$work/foreign is not an mkupdate cache" "$mkupdate" cache prune --cache "$work/foreign" --max-size 0
[ -f "$work/foreign/notes.txt" ] || fail "prune removed a file of a folder that is no cache"
expect 2 "--max-size is required" "$mkupdate" cache prune --cache "$farm"
expect 2 "-o,--output or --cache" "$mkupdate" diff "$work/v1/data/big.bin" "$work/v3/data/big.bin"
[ "$biggest" -gt 0 ] || fail "no entry sizes were read"

# A folder this user cannot write to (not as root: root writes anyway; see cache_drive_test.sh).
if [ "$(id -u)" != 0 ]; then
  cp -r "$cache" "$work/readonly"
  chmod -R a-w "$work/readonly"
  build_ok "$work/ro-out/u.exe" "cannot write into the cache folder $work/readonly" --cache "$work/readonly"
  expect_same "$work/ro-out/u-v1.exe" "$ref1" "build with a read-only cache"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "cache: all cases passed"
