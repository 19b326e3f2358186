#!/usr/bin/env bash
# Where mkupdate writes, through the real binary: an output whose folder is missing or takes no
# file, or that is a folder, a device or a named pipe, is refused before any work; a full drive
# names its reason; several --old give every update or none; inputs that are no regular files are
# refused without being waited on. Every message names the user's path, never a temporary name.
# The read-only folder runs as an unprivileged user (nobody, through setpriv, when run as root) and
# the full drive needs a tmpfs mount (root or password-less sudo); without them those cases report
# themselves skipped.   usage: output_test.sh MKUPDATE
set -uo pipefail
mkupdate=$1
work=$(mktemp -d)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo -n"
mounted=""
cleanup() {
  [ -n "$mounted" ] && $sudo umount "$mounted" 2>/dev/null
  chmod -R u+rwx "$work" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
here=$(dirname "$0")
. "$here/expectations.sh"

# A message that names a temporary file instead of the user's.
expect_user_paths() {  # command...
  local output
  output=$("$@" 2>&1)
  grep -q '\.partial-\|\.part\b\|\.script' <<<"$output" && fail "$* names a temporary file: $output"
}
# Nothing left but what is named.
expect_only() {  # folder names...
  local folder=$1 left
  shift
  left=$(cd "$folder" && ls -A | sort | tr '\n' ' ')
  [ "$left" = "$(printf '%s\n' "$@" | sed '/^$/d' | sort | tr '\n' ' ')" ] || fail "$folder holds: $left; wanted: $*"
}

mkdir -p "$work/v1.0" "$work/v1.1" "$work/new" "$work/out"
echo one >"$work/v1.0/a.txt"
echo one and a half >"$work/v1.1/a.txt"
head -c 300000 /dev/urandom >"$work/new/a.txt"
printf 'product_key = "P"\nrequired_patch_level = 1\nnew_patch_level = 2\n' >"$work/u.toml"
printf 'product_key = "P"\nnew_patch_level = 3\n[old."v1.0"]\nrequired_patch_level = 1\n[old."v1.1"]\nrequired_patch_level = 2\n' >"$work/two.toml"
python3 "$here/fake_stub.py" "$work/stub.exe"
build=(build --old "$work/v1.0" --new "$work/new" --config "$work/u.toml" --stub "$work/stub.exe")
mkdir "$work/out/folder"
mkfifo "$work/out/pipe" "$work/pipe"
# A null device of the test's own (never the system's: a tool that replaced it would break the
# machine), where the test may make one.
device=""
mknod "$work/out/device" c 1 3 2>/dev/null && device=$work/out/device

# The output refused before any work: no phase is reported.
# output | what is said of it
refused=(
  "$work/missing/u.exe|cannot write $work/missing/u.exe: its folder $work/missing does not exist; create it first"
  "$work/out/folder|output $work/out/folder is a folder; give the path of a file to write"
  "$work/out/pipe|output $work/out/pipe is a named pipe (FIFO)"
  "$work/u.toml/u.exe|cannot write $work/u.toml/u.exe: $work/u.toml is a regular file, not a folder"
)
if [ -n "$device" ]; then
  refused+=("$device|output $device is a character device")
else
  echo "SKIPPED: an output that is a device: no device node could be made"
fi
for case in "${refused[@]}"; do
  IFS='|' read -r output said <<<"$case"
  expect 1 "$said" "$mkupdate" "${build[@]}" -o "$output"
  log=$("$mkupdate" "${build[@]}" -o "$output" 2>&1)
  grep -q 'comparing\|differencing' <<<"$log" && fail "-o $output was refused only after work: $log"
  expect 1 "$said" "$mkupdate" diff "$work/v1.0/a.txt" "$work/new/a.txt" -o "$output"
  expect 1 "$said" "$mkupdate" apply "$work/v1.0/a.txt" "$work/nothing.diff" -o "$output"
done
[ -z "$device" ] || [ -c "$device" ] || fail "the device node was replaced"
[ -p "$work/out/pipe" ] || fail "the named pipe was replaced"
[ -z "$device" ] || rm "$device"
expect_only "$work/out" folder pipe

# Several --old: the second update's path is a folder, so neither is written, and an update
# already there from an earlier build stays as it was.
echo earlier >"$work/out/u-v1.0.exe"
mkdir "$work/out/u-v1.1.exe"
several=(build --old "$work/v1.0" --old "$work/v1.1" --new "$work/new" --config "$work/two.toml" --stub "$work/stub.exe" -o "$work/out/u.exe")
expect 1 "output $work/out/u-v1.1.exe is a folder" "$mkupdate" "${several[@]}"
[ "$(cat "$work/out/u-v1.0.exe")" = earlier ] || fail "the first update was written although the second could not be"
rmdir "$work/out/u-v1.1.exe"
expect 0 "" "$mkupdate" "${several[@]}" -q
expect_only "$work/out" folder pipe u-v1.0.exe u-v1.1.exe
for version in v1.0 v1.1; do
  expect 0 "turns" "$mkupdate" verify "$work/out/u-$version.exe" --old "$work/$version" --new "$work/new"
done

# Inputs that are no regular files: refused at once, never waited on or opened.
# what | command...
inputs=(
  "stub|build --old $work/v1.0 --new $work/new --config $work/u.toml --stub $work/pipe -o $work/out/x.exe"
  "stub|build --old $work/v1.0 --new $work/new --config $work/u.toml --stub /dev/zero -o $work/out/x.exe"
  "configuration|build --old $work/v1.0 --new $work/new --config $work/pipe --stub $work/stub.exe -o $work/out/x.exe"
  "inspect|inspect $work/pipe"
  "verify|verify $work/pipe --old $work/v1.0 --new $work/new"
  "diff|diff $work/pipe $work/new/a.txt -o $work/out/x.diff"
  "apply|apply $work/v1.0/a.txt $work/pipe -o $work/out/x"
)
for case in "${inputs[@]}"; do
  IFS='|' read -r what command <<<"$case"
  read -ra words <<<"$command"
  expect 1 "not a regular file" timeout 60 "$mkupdate" "${words[@]}"
  expect_user_paths "$mkupdate" "${words[@]}"
done
mkfifo "$work/v1.1/sounds.pipe"
expect 1 "$work/v1.1/sounds.pipe is a named pipe (FIFO); a product tree holds regular files and folders only" \
  timeout 60 "$mkupdate" build --old "$work/v1.1" --new "$work/new" --config "$work/u.toml" --stub "$work/stub.exe" -o "$work/out/x.exe"
rm "$work/v1.1/sounds.pipe"
expect_only "$work/out" folder pipe u-v1.0.exe u-v1.1.exe

# A folder that takes no file, as a user whom its mode binds.
as_user=()
if [ "$(id -u)" = 0 ]; then
  command -v setpriv >/dev/null && id nobody >/dev/null 2>&1 && as_user=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
fi
if [ "$(id -u)" != 0 ] || [ ${#as_user[@]} -gt 0 ]; then
  chmod 755 "$work"
  cp "$mkupdate" "$work/mkupdate"
  chmod -R a+rX "$work/v1.0" "$work/new" "$work/u.toml" "$work/stub.exe"
  mkdir "$work/closed"
  chmod 555 "$work/closed"
  expect 1 "cannot write $work/closed/u.exe: Permission denied" "${as_user[@]}" "$work/mkupdate" "${build[@]}" -o "$work/closed/u.exe"
  expect_only "$work/closed"
else
  echo "SKIPPED: the read-only folder: running as root without setpriv or a 'nobody' account"
fi

# A full drive: the reason named, nothing left on it.
mkdir "$work/full"
if $sudo mount -t tmpfs -o size=65536,mode=0777 tmpfs "$work/full" 2>/dev/null; then
  mounted=$work/full
  expect 1 "cannot write $work/full/u.exe: No space left on device" "$mkupdate" "${build[@]}" -o "$work/full/u.exe"
  expect_user_paths "$mkupdate" "${build[@]}" -o "$work/full/u.exe"
  expect_only "$work/full"
  "$mkupdate" diff "$work/v1.0/a.txt" "$work/new/a.txt" -o "$work/out/a.diff" || fail "diff into a folder with room failed"
  expect 1 "cannot write $work/full/a.diff: No space left on device" "$mkupdate" diff "$work/v1.0/a.txt" "$work/new/a.txt" -o "$work/full/a.diff"
  expect 1 "cannot write $work/full/a.txt: No space left on device" "$mkupdate" apply "$work/v1.0/a.txt" "$work/out/a.diff" -o "$work/full/a.txt"
  expect_only "$work/full"
else
  echo "SKIPPED: the full drive: no tmpfs could be mounted"
fi
exit $((failures > 0))
