#!/usr/bin/env bash
# What a build with a cache remembers of its trees (each file's content hash under its identity)
# through the real mkupdate: a rebuild reads no file whose identity is unchanged, and every update
# is the same bytes as one built without the cache; a file changed with its size and write time
# kept, a file whose times are not older than its hashing, a damaged memo and another tree's memo
# are each read again, never taken from the memo.
#   usage: memo_test.sh MKUPDATE
set -uo pipefail
mkupdate=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
here=$(dirname "$0")
. "$here/expectations.sh"

# Runs a build of v1 and v2 into v3, expecting exit 0; hashes_line is its "file hashes" part.
build() {  # output-folder options...
  local out=$1 messages status
  shift
  mkdir -p "$work/$out"
  messages=$("$mkupdate" build --old "$work/v1" --old "$work/v2" --new "$work/v3" --config "$work/update.toml" \
    --stub "$work/stub.exe" -o "$work/$out/u.exe" "$@" 2>&1)
  status=$?
  [ "$status" = 0 ] || { fail "build $out $* -> status $status; output:"; echo "$messages" | sed 's/^/    /'; }
  hashes_line=$(grep -o "file hashes: .*" <<<"$messages")
}
expect_hashes() {  # remembered read what
  [ "$hashes_line" = "file hashes: $1 remembered from earlier builds, $2 read" ] ||
    fail "$3: wanted $1 remembered and $2 read, got '$hashes_line'"
}
expect_same() {  # output-folder reference-folder what
  for tree in v1 v2; do
    cmp -s "$work/$1/u-$tree.exe" "$work/$2/u-$tree.exe" || fail "$3: the update of $tree differs from $2's"
  done
}
# Rewrites a file with other bytes of its size and gives it back its write time (to the nanosecond).
same_size_and_time() {  # file
  python3 - "$1" <<'PY'
import os, sys
path = sys.argv[1]
before = os.stat(path)
data = bytearray(open(path, "rb").read())
data[len(data) // 2] ^= 0xFF
open(path, "wb").write(data)
os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))
PY
}

python3 "$here/make_cache_trees.py" "$work"
# A memo trusts only files whose times are some seconds older than their hashing.
sleep 4
cache=$work/cache
build ref
build first --cache "$cache"
grep -q "^file hashes: 0 remembered from earlier builds, [1-9][0-9]* read$" <<<"$hashes_line" ||
  fail "the first build with the cache: '$hashes_line'"
read_first=$(grep -o "[0-9]* read$" <<<"$hashes_line" | cut -d' ' -f1)
build second --cache "$cache"
expect_hashes "$read_first" 0 "a rebuild with nothing changed"
expect_same first ref "the first build with the cache"
expect_same second ref "a rebuild from the memo"
[ -n "$(ls "$cache/memo" 2>/dev/null)" ] || fail "the cache holds no memo"

# A write time that is not older than the hashing (here in the future): never taken from the memo.
touch -d "+1 hour" "$work/v3/readme.txt"
build ref-future
build future --cache "$cache"
expect_hashes $((read_first - 1)) 1 "a rebuild with a file of a time to come"
build future-again --cache "$cache"
expect_hashes $((read_first - 1)) 1 "another rebuild with a file of a time to come"
expect_same future ref-future "a file of a time to come"
expect_same future-again ref-future "a file of a time to come, again"

# Other bytes, the same size and write time: the change time moved with the write, so the file is
# read again (beside the file of a time to come), and the update is that of the changed tree.
same_size_and_time "$work/v3/data/b.bin"
build ref-changed
build changed --cache "$cache"
expect_hashes $((read_first - 2)) 2 "a rebuild after a change that kept size and write time"
expect_same changed ref-changed "a rebuild after a change that kept size and write time"

# A damaged memo is not used; nor is a memo of another tree put under this tree's name.
python3 - "$cache/memo" <<'PY'
import os, sys
folder = sys.argv[1]
for name in os.listdir(folder):
    path = os.path.join(folder, name)
    data = bytearray(open(path, "rb").read())
    data[len(data) // 2] ^= 0x01
    open(path, "wb").write(data)
PY
build damaged --cache "$cache"
expect_hashes 0 "$read_first" "a rebuild over damaged memos"
expect_same damaged ref-changed "a rebuild over damaged memos"
python3 - "$cache/memo" <<'PY'
import os, shutil, sys
folder = sys.argv[1]
names = sorted(os.listdir(folder))
shutil.copyfile(os.path.join(folder, names[0]), os.path.join(folder, names[1]))
PY
build foreign --cache "$cache"
grep -q "^file hashes: [0-9]* remembered from earlier builds, [1-9][0-9]* read$" <<<"$hashes_line" ||
  fail "a memo of another tree was taken: '$hashes_line'"
expect_same foreign ref-changed "a rebuild over another tree's memo"

[ "$failures" = 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "memo: all passed"
