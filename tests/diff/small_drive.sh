#!/usr/bin/env bash
# Gives this build's Wine prefix a drive of known free space: a small tmpfs behind a drive
# letter (setup), and takes it away again (cleanup). Without the right to mount, the drive is
# left out and the tests that need it report themselves skipped.
#   usage: small_drive.sh setup|cleanup MOUNT_FOLDER LETTER BYTES
set -u
action=$1 folder=$2 letter=$3 bytes=${4:-0}
link="${WINEPREFIX:?WINEPREFIX must name the prefix the tests run in}/dosdevices/${letter}:"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo -n"

# A letter whose drive another fixture has mounted is neither taken over nor taken away: that
# fixture's tests would lose their drive in the middle of a run.
taken_elsewhere() {
  [ -L "$link" ] && [ "$(readlink "$link")" != "$folder" ] && mountpoint -q "$(readlink "$link")"
}

release() {
  taken_elsewhere || rm -f "$link"
  if mountpoint -q "$folder"; then $sudo umount "$folder"; fi
}

case $action in
  setup)
    if taken_elsewhere; then
      echo "drive $letter: already belongs to $(readlink "$link")" >&2
      exit 1
    fi
    release
    mkdir -p "$folder"
    if $sudo mount -t tmpfs -o "size=$bytes,mode=0777" tmpfs "$folder"; then
      ln -s "$folder" "$link"
    else
      echo "small_drive: no tmpfs could be mounted; the tests that need drive $letter: are skipped" >&2
    fi
    ;;
  cleanup)
    release
    ;;
  *)
    echo "usage: $0 setup|cleanup MOUNT_FOLDER LETTER BYTES" >&2
    exit 2
    ;;
esac
exit 0
