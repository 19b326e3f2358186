# Sourced: sets up Wine for one build tree (prefix booted once), a detached wineserver and an
# Xvfb display, and stops both when the calling shell exits.
#   usage: . wine-session.sh BUILD_DIR [ARCH]   ARCH: win32 (the updater's, the default) or win64
session_build=$(cd "$1" && pwd)
export WINEPREFIX="$session_build/wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=${2:-win32}

if [ -z "${DISPLAY:-}" ] || [ -n "${UPDATER_OWN_DISPLAY:-}" ]; then
  display_file=$(mktemp)
  Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp >"$display_file" 2>/dev/null &
  session_xvfb=$!
  for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n1 "$display_file")"
  rm -f "$display_file"
fi

setsid wineserver -p </dev/null >/dev/null 2>&1 &
if [ ! -f "$WINEPREFIX/.booted" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  # No debugger: a crashing program ends at once instead of waiting for one.
  wine reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f >/dev/null 2>&1
  touch "$WINEPREFIX/.booted"
fi
# Windows unmanaged: with no window manager on the display, Wine otherwise waits 2 s after every
# window it maps for a window-manager state that never comes; unmanaged, Wine draws the frames.
if [ ! -f "$WINEPREFIX/.unmanaged" ]; then
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  touch "$WINEPREFIX/.unmanaged"
fi
wineboot >/dev/null 2>&1
# Keep the desktop in use: Wine closes an unused desktop after a second, and the program that
# next opens a window starts a new desktop process holding that program's standard error, which
# keeps CTest waiting for a test that has ended.
if [ -f "$session_build/tests/support/desktop_keeper.exe" ]; then
  setsid wine "$session_build/tests/support/desktop_keeper.exe" </dev/null >/dev/null 2>&1 &
fi

stop_wine_session() {
  wineserver -k >/dev/null 2>&1 || true
  [ -n "${session_xvfb:-}" ] && kill "$session_xvfb" 2>/dev/null || true
}
trap stop_wine_session EXIT
