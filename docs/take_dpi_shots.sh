#!/usr/bin/env bash
# Screenshots of the update dialog with an error message over it at 96, 144 and 192 DPI
# (docs/dpi_<dpi>.png): the updater, per-monitor DPI aware by its manifest, run without a package
# under Wine with the display's resolution set in the registry (HKCU\Control Panel\Desktop,
# LogPixels, read by each program as it starts). Needs a build (scripts/build.sh).
#   usage: docs/take_dpi_shots.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
unset DISPLAY
. "$root/scripts/wine-session.sh" "$build/win"

work=$(mktemp -d)
desktop='HKCU\Control Panel\Desktop'
trap 'rm -rf "$work"; wine reg delete "$desktop" /v LogPixels /f >/dev/null 2>&1 || true; stop_wine_session' EXIT
cp "$build/win/updater.exe" "$work/updater.exe"

# Geometry (WxH+X+Y) of the process's real top-level windows, one a line.
windows() { xwininfo -root -children | grep '("updater.exe"' | grep -v '"Default IME"' | awk '{print $(NF-1)}' | grep -v '^1x1+'; }

for dpi in 96 144 192; do
  wine reg add "$desktop" /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  LC_ALL=ja_JP.UTF-8 LOCPATH="$build/win/locale" wine "$work/updater.exe" </dev/null >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 100); do [ "$(windows | wc -l)" -ge 2 ] && break; sleep 0.1; done
  sleep 0.5  # let both windows paint
  crop=$(windows | tr 'x+' '  ' | awk 'NR==1{l=$3;t=$4;r=$3+$1;b=$4+$2}
    {if($3<l)l=$3; if($4<t)t=$4; if($3+$1>r)r=$3+$1; if($4+$2>b)b=$4+$2}
    END{l-=2; t-=2; if(l<0)l=0; if(t<0)t=0; printf "%dx%d+%d+%d", r-l+2, b-t+2, l, t}')
  import -window root -crop "$crop" +repage "$root/docs/dpi_$dpi.png"
  echo "docs/dpi_$dpi.png ($crop)"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
done
