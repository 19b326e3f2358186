#!/usr/bin/env bash
# Gives this build's Wine prefix an installed product on a read-only file system: a folder with
# Tarvo.EXE, readme.txt and game.dat, bind-mounted read-only behind a drive letter (setup), and
# takes it away again (cleanup). Without the right to mount, the drive is left out and the tests
# that need it report themselves skipped.
#   usage: read_only_drive.sh setup|cleanup MOUNT_FOLDER LETTER [TARVO_EXE]
set -u
action=$1 folder=$2 letter=$3 product=${4:-}
source="$folder.source"
. "$(dirname "$0")/../support/drive_letter.sh"

release() {
  release_drive
  rm -rf "$source"
}

case $action in
  setup)
    claim_letter
    release
    mkdir -p "$folder" "$source"
    cp "$product" "$source/Tarvo.EXE"
    printf 'old readme' > "$source/readme.txt"
    head -c 4000 /dev/zero | tr '\0' 'g' > "$source/game.dat"
    if $sudo mount --bind "$source" "$folder" && $sudo mount -o remount,ro,bind "$folder"; then
      ln -s "$folder" "$link"
    else
      mountpoint -q "$folder" && $sudo umount "$folder"
      echo "read_only_drive: no read-only mount could be made; the tests that need drive $letter: are skipped" >&2
    fi
    ;;
  cleanup)
    release
    ;;
  *)
    echo "usage: $0 setup|cleanup MOUNT_FOLDER LETTER [TARVO_EXE]" >&2
    exit 2
    ;;
esac
exit 0
