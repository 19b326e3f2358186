#!/usr/bin/env bash
# The Windows mkupdate of a 64-bit build (build/win64) run from any test, in that build's own
# 64-bit Wine prefix, whatever prefix the calling test's Wine session uses: the updater's tests
# carry out what it builds.   usage: windows_mkupdate.sh WIN64_BUILD_DIR MKUPDATE_ARGUMENTS...
set -euo pipefail
build=$(cd "$1" && pwd)
shift
export WINEPREFIX=$build/wine WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
{
  # One test boots the prefix; the others wait for it.
  flock 9
  if [ ! -f "$WINEPREFIX/.booted" ]; then
    mkdir -p "$WINEPREFIX"
    wineboot -i </dev/null >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1
    touch "$WINEPREFIX/.booted"
  fi
} 9>"$build/wine.lock"
# The server and the prefix's services start detached, so that none holds the test's output open;
# the server ends a minute after its last program.
setsid wineserver -p60 </dev/null >/dev/null 2>&1 || true
wineboot </dev/null >/dev/null 2>&1
exec wine "$build/mkupdate.exe" "$@"
