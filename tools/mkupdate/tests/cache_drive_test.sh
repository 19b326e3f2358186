#!/usr/bin/env bash
# The difference cache on drives that fail it, through the real mkupdate: a full drive and a
# read-only one (small tmpfs mounts, made by root or password-less sudo; without the right to
# mount the test reports itself skipped). Each gives a warning naming the cache and the same
# update as a build without it, and leaves no temporary file.   usage: cache_drive_test.sh MKUPDATE
set -uo pipefail
mkupdate=$1
work=$(mktemp -d)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo -n"
mounts=()
cleanup() {
  for folder in "${mounts[@]}"; do $sudo umount "$folder" 2>/dev/null || $sudo umount -l "$folder" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
# A run that CTest stops for its time limit takes its mounts away too.
trap 'exit 1' INT TERM HUP
failures=0
here=$(dirname "$0")
. "$here/expectations.sh"

mount_small() {  # folder bytes
  mkdir -p "$1"
  $sudo mount -t tmpfs -o "size=$2,mode=0777" tmpfs "$1" || return 1
  mounts+=("$1")
}
if ! mount_small "$work/full" 65536; then
  echo "cache_drive_test: no tmpfs could be mounted; skipped"
  exit 77
fi
mount_small "$work/readonly" 1048576 || { fail "a second tmpfs could not be mounted"; exit 1; }
mount_small "$work/readonly-empty" 65536 || { fail "a third tmpfs could not be mounted"; exit 1; }

python3 "$here/make_cache_trees.py" "$work"
build() {  # output cache-options...
  local out=$1
  shift
  mkdir -p "$(dirname "$out")"
  "$mkupdate" build --old "$work/v1" --old "$work/v2" --new "$work/v3" --config "$work/update.toml" \
    --stub "$work/stub.exe" -o "$out" "$@" 2>&1
}
expect_build() {  # output message-part cache-options...
  local out=$1 part=$2 messages status
  shift 2
  messages=$(build "$out" "$@")
  status=$?
  if [ "$status" != 0 ] || ! grep -qF -- "$part" <<<"$messages"; then
    fail "build -o $out $* -> status $status, wanted 0 and '$part'; output:"
    echo "$messages" | sed 's/^/    /'
  fi
  for name in u-v1.exe u-v2.exe; do
    cmp -s "$(dirname "$out")/$name" "$work/ref/$name" || fail "build $*: $name differs from the one built without a cache"
  done
}
build "$work/ref/u.exe" >/dev/null || fail "the reference build failed"

# Full: the marker fits, the entries do not.
expect_build "$work/out-new/u.exe" ", 0 from the cache" --cache "$work/full/cache"
find "$work/full" -name '*.entry' -delete
dd if=/dev/zero of="$work/full/filler" bs=4096 2>/dev/null
expect_build "$work/out-full/u.exe" "cannot add to the cache $work/full/cache" --cache "$work/full/cache"
grep -c "cannot add to the cache" <<<"$(build "$work/out-full2/u.exe" --cache "$work/full/cache")" | grep -qx 1 ||
  fail "a full drive is warned of more than once in one build"
expect 1 "cannot write $work/full/cache/" "$mkupdate" diff --cache "$work/full/cache" \
  "$work/v1/data/big.bin" "$work/v3/data/big.bin"
[ -z "$(find "$work/full" -name '.mkupdate-tmp-*')" ] || fail "temporary files left on the full drive"

# Read-only with entries: they are used, nothing is added.
build "$work/fill/u.exe" --cache "$work/readonly/cache" >/dev/null || fail "filling the cache failed"
$sudo mount -o remount,ro "$work/readonly" || fail "the cache's drive could not be made read-only"
expect_build "$work/out-ro/u.exe" "cannot write into the cache folder $work/readonly/cache" --cache "$work/readonly/cache"
expect_build "$work/out-ro2/u.exe" " from the cache" --cache "$work/readonly/cache" --offline

# Read-only and empty: it cannot become a cache.
$sudo mount -o remount,ro "$work/readonly-empty" || fail "the empty drive could not be made read-only"
expect_build "$work/out-ro-empty/u.exe" "cannot make $work/readonly-empty a cache" --cache "$work/readonly-empty"
expect 1 "cannot make $work/readonly-empty a cache" "$mkupdate" diff --cache "$work/readonly-empty" \
  "$work/v1/data/big.bin" "$work/v3/data/big.bin"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "cache drives: all cases passed"
