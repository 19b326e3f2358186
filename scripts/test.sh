#!/usr/bin/env bash
# Installs what is missing, builds the updater (cross) and the authoring tool (native and for
# 64-bit Windows), and runs every test: the native ones directly, the Windows ones under Wine
# (the updater's in a 32-bit prefix with an Xvfb display, the Windows mkupdate's in a 64-bit one).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
jobs=$(nproc)

"$root/scripts/setup.sh"
"$root/scripts/build.sh"

# Every part runs whatever an earlier one found: the run fails at its end if any part failed,
# and its last lines name the tests that failed, part by part (a log's end is often all one sees).
status=0
parts="host fuzz win64 win"
for part in $parts; do rm -f "$build/$part/Testing/Temporary/LastTestsFailed.log"; done
ctest --test-dir "$build/host" --output-on-failure --timeout 300 -j "$jobs" || status=$?
# Each fuzz target for a short while (scripts/fuzz.sh runs one for longer).
ctest --test-dir "$build/fuzz" --output-on-failure -j "$jobs" || status=$?
(. "$root/scripts/wine-session.sh" "$build/win64" win64
 ctest --test-dir "$build/win64" --output-on-failure --timeout 300 -j "$jobs") || status=$?

UPDATER_OWN_DISPLAY=1 . "$root/scripts/wine-session.sh" "$build/win"
rm -rf "$build/win/campaign_figures"
# A test that fails is run once more: some of the runs that watch the dialog under Wine still
# miss a state now and then on a busy machine. Its first failure stays in the output above.
ctest --test-dir "$build/win" --output-on-failure --timeout 600 -j "$jobs" --repeat until-pass:2 "$@" || status=$?
"$root/scripts/campaign_figures.sh" "$build/win/campaign_figures"
for part in $parts; do
  failed=$build/$part/Testing/Temporary/LastTestsFailed.log
  [ -s "$failed" ] && sed "s/^/failed in $part: /" "$failed"
done
exit $status
