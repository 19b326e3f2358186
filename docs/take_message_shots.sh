#!/usr/bin/env bash
# Screenshots of an error message in the four catalogue languages (docs/message_<locale>.png): the
# updater run without a package fails its extraction and shows the message over the update dialog.
# Needs a build (scripts/build.sh).   usage: docs/take_message_shots.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
unset DISPLAY
. "$root/scripts/wine-session.sh" "$build/win"

work=$(mktemp -d)
trap 'rm -rf "$work"; stop_wine_session' EXIT
cp "$build/win/updater.exe" "$work/updater.exe"

# Geometry (WxH+X+Y) of the process's real top-level windows, one a line.
windows() { xwininfo -root -children | grep '("updater.exe"' | grep -v '"Default IME"' | awk '{print $(NF-1)}' | grep -v '^1x1+'; }

for locale in ja_JP zh_TW ko_KR zh_CN; do
  LC_ALL=$locale.UTF-8 wine "$work/updater.exe" </dev/null >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 100); do [ "$(windows | wc -l)" -ge 2 ] && break; sleep 0.1; done
  sleep 0.5  # let both windows paint
  # The union of the update dialog and the message dialog, with a small border.
  crop=$(windows | tr 'x+' '  ' | awk 'NR==1{l=$3;t=$4;r=$3+$1;b=$4+$2}
    {if($3<l)l=$3; if($4<t)t=$4; if($3+$1>r)r=$3+$1; if($4+$2>b)b=$4+$2}
    END{l-=2; t-=2; if(l<0)l=0; if(t<0)t=0; printf "%dx%d+%d+%d", r-l+2, b-t+2, l, t}')
  # import, not xwd: xwd composes windows with Wine's own colormap wrongly and shows a window
  # lying wholly inside another as a black box.
  import -window root -crop "$crop" +repage "$root/docs/message_$locale.png"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
done
