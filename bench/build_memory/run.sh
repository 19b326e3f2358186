#!/usr/bin/env bash
# The memory of a whole build and of verify on one large file; writes its section of bench/RESULTS.md.
#   usage: bench/build_memory/run.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}

"$root/scripts/setup.sh"
if ! dpkg-query -W -f='${Status}' time 2>/dev/null | grep -q 'install ok installed'; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends time >/dev/null
fi
cmake -S "$root" -B "$build/host" >/dev/null
cmake --build "$build/host" -j8 --target mkupdate >/dev/null
python3 "$root/bench/build_memory/run.py" --root "$root" --mkupdate "$build/host/tools/mkupdate/mkupdate" "$@"
