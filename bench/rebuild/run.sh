#!/usr/bin/env bash
# Rebuilds from the difference cache against cold builds; writes its own section of bench/RESULTS.md.
#   usage: bench/rebuild/run.sh [--runs N]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}

"$root/scripts/setup.sh"
command -v /usr/bin/time >/dev/null || { echo "rebuild: needs GNU time (apt-get install time)" >&2; exit 1; }
"$root/scripts/build.sh" >/dev/null
python3 "$root/bench/rebuild/run.py" --root "$root" --mkupdate "$build/host/tools/mkupdate/mkupdate" \
  --stub "$build/win/updater.exe" "$@"
