#!/usr/bin/env bash
# Runs one fuzz target for a long while: builds it (build/fuzz), then fuzzes from its seeds and
# from what earlier long runs found (build/fuzz/campaign/TARGET/corpus, kept between runs).
# A finding is written to build/fuzz/campaign/TARGET/findings and ends the run with a non-zero
# status; the last lines give the executions per second.
# Usage: scripts/fuzz.sh TARGET SECONDS [libFuzzer option...]   (TARGET: see tests/fuzz/corpus)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}/fuzz
if [ $# -lt 2 ]; then
  echo "usage: $0 TARGET SECONDS [libFuzzer option...]; targets: $(ls "$root/tests/fuzz/corpus" | tr '\n' ' ')" >&2
  exit 2
fi
target=$1 seconds=$2
shift 2
if [ ! -d "$root/tests/fuzz/corpus/$target" ]; then
  echo "$0: no fuzz target $target; targets: $(ls "$root/tests/fuzz/corpus" | tr '\n' ' ')" >&2
  exit 2
fi
cmake -S "$root" -B "$build" -DUPDATER_FUZZ=ON -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" --target "fuzz_$target" -j "$(nproc)" >/dev/null
exec "$root/tests/fuzz/run_target.sh" "$build/tests/fuzz/fuzz_$target" "$seconds" "$build/campaign/$target" \
  "$root/tests/fuzz/corpus/$target" "$@"
