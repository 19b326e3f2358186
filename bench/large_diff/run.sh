#!/usr/bin/env bash
# Large-file differencing against xdelta3; writes its section of bench/RESULTS.md.
#   usage: bench/large_diff/run.sh [--runs N]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}

"$root/scripts/setup.sh"
missing=()
for p in xdelta3 time; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
cmake -S "$root" -B "$build/host" >/dev/null
cmake --build "$build/host" -j8 --target mkupdate delta_bench >/dev/null
python3 "$root/bench/large_diff/run.py" --root "$root" --mkupdate "$build/host/tools/mkupdate/mkupdate" \
  --delta-bench "$build/host/tools/delta/delta_bench" "$@"
