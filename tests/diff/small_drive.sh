#!/usr/bin/env bash
# Gives this build's Wine prefix a drive of known free space: a small tmpfs behind a drive
# letter (setup), and takes it away again (cleanup). Without the right to mount, the drive is
# left out and the tests that need it report themselves skipped.
#   usage: small_drive.sh setup|cleanup MOUNT_FOLDER LETTER BYTES
set -u
action=$1 folder=$2 letter=$3 bytes=${4:-0}
. "$(dirname "$0")/../support/drive_letter.sh"

case $action in
  setup)
    claim_letter
    release_drive
    mkdir -p "$folder"
    if $sudo mount -t tmpfs -o "size=$bytes,mode=0777" tmpfs "$folder"; then
      ln -s "$folder" "$link"
    else
      echo "small_drive: no tmpfs could be mounted; the tests that need drive $letter: are skipped" >&2
    fi
    ;;
  cleanup)
    release_drive
    ;;
  *)
    echo "usage: $0 setup|cleanup MOUNT_FOLDER LETTER BYTES" >&2
    exit 2
    ;;
esac
exit 0
