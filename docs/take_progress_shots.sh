#!/usr/bin/env bash
# Screenshots of the progress dialog in both phases from a real run (docs/progress-extraction.png,
# docs/progress-update.png): the large end-to-end update, built by mkupdate, installed over its
# old tree and run through the dialog driver, which saves the dialog once during the extraction
# and once while a 3 MB file is patched. Needs a build (scripts/build.sh).
#   usage: docs/take_progress_shots.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
unset DISPLAY
. "$root/scripts/wine-session.sh" "$build/win"

updates=$build/win/tests/e2e/updates
python3 "$root/tests/e2e/make_updates.py" --mkupdate "$build/host/tools/mkupdate/mkupdate" \
  --stub "$build/win/updater.exe" --fixtures "$build/win/tests/fixtures" \
  --marker "$build/win/tests/app/follow_up_marker.exe" --out "$updates"

work=$(mktemp -d)
key='HKCU\Software\ORBA\E2E'
trap 'rm -rf "$work"; wine reg delete "$key" /f >/dev/null 2>&1 || true; stop_wine_session' EXIT
winpath() { echo "Z:${1//\//\\}"; }

# Many small package entries: an extraction that lasts long enough to be seen half-way.
mkdir -p "$work/product" "$work/temp" "$work/shots"
cp -a "$updates/fine_entries/old/." "$work/product/"
cp "$updates/fine_entries/update.exe" "$work/update.exe"
wine reg add "$key\\Install" /v InstallInfo /t REG_SZ /d "$(winpath "$work/product")" /f >/dev/null 2>&1
wine reg add "$key\\PL" /v 1 /t REG_DWORD /d 2 /f >/dev/null 2>&1

LC_ALL=ja_JP.UTF-8 LOCPATH="$build/win/locale" wine "$build/win/tests/driver/uidriver.exe" \
  --work "$(winpath "$work/temp")\\" --shots "$(winpath "$work/shots")\\" \
  --shot 'progress-extraction=overall=4[0-9] ' --shot 'progress-update=big1\.pak. [45][0-9] ' \
  -- "$(winpath "$work/update.exe")" >/dev/null
for shot in progress-extraction progress-update; do
  convert "$work/shots/$shot.bmp" "$root/docs/$shot.png"
  echo "docs/$shot.png"
done
