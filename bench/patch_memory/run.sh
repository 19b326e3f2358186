#!/usr/bin/env bash
# Patches a small and a large file under Wine, each in a fresh process, and prints the peak
# working set of the patching process: it must not grow with the file.
#   usage: bench/patch_memory/run.sh [MEBIBYTES]   (default 400; after ./scripts/build.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
exe="$build/win/bench/patch_memory/patch_memory.exe"
large=${1:-400}

. "$root/scripts/wine-session.sh" "$build/win"
data=$(mktemp -d "$build/win/patch_memory.XXXXXX")
trap 'rm -rf "$data"; stop_wine_session' EXIT

for mebibytes in 4 "$large"; do
  folder="$data/$mebibytes"
  mkdir -p "$folder"
  windows_folder="$(winepath -w "$folder")\\"
  echo "== $mebibytes MiB"
  wine "$exe" make "$windows_folder" "$mebibytes"
  wine "$exe" apply "$windows_folder"
  rm -rf "$folder"
done
