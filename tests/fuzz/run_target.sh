#!/usr/bin/env bash
# Runs one fuzz target for SECONDS: new inputs go to WORK/corpus, the seeds stay as checked in,
# and whatever fails (a crash, an input that runs over 10 s, a leak, a sanitizer report) is kept
# in WORK/findings and ends the run with a non-zero status.
# Usage: run_target.sh BINARY SECONDS WORK SEEDS [libFuzzer option...]
set -euo pipefail
binary=$1 seconds=$2 work=$3 seeds=$4
shift 4
mkdir -p "$work/corpus" "$work/findings"
exec "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/findings/" "$@" "$work/corpus" "$seeds"
