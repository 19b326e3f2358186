#!/usr/bin/env bash
# The demo: builds everything, makes a small product (Tarvo 1.1 and 1.2), installs 1.1 into the
# Wine prefix with its registry keys, builds the update with mkupdate and runs it. With a display
# and a terminal the updater opens in a window for you to answer; otherwise it runs under Xvfb
# with the dialog driver answering, and its dialogs are saved as screenshots.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
demo=$build/demo
say() { printf '\n== %s\n' "$*"; }

say "Installing what is missing and building (scripts/setup.sh, scripts/build.sh)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
mkupdate=$build/host/tools/mkupdate/mkupdate
updater=$build/win/updater.exe
uidriver=$build/win/tests/driver/uidriver.exe

say "Making the sample product in two versions: $demo/v1.1 and $demo/v1.2"
rm -rf "$demo"
mkdir -p "$demo"
v1=$demo/v1.1
v2=$demo/v1.2
mkdir -p "$v1/levels" "$v2/levels" "$v2/セーブ"
"$root/scripts/demo/make_tarvo.sh" "$v1" 1 1
"$root/scripts/demo/make_tarvo.sh" "$v2" 1 2
printf 'Tarvo 1.1\nRead me first.\n' >"$v1/readme.txt"
printf 'Tarvo 1.2\nRead me first. Now with a second level.\n' >"$v2/readme.txt"
head -c 65536 /dev/urandom >"$v1/levels/level1.dat"
cp "$v1/levels/level1.dat" "$v2/levels/level1.dat"
head -c 32768 /dev/urandom >"$v2/levels/level2.dat"
printf 'intro of 1.1\n' >"$v1/intro_old.dat"
printf 'セーブデータはここに保存されます。\n' >"$v2/セーブ/説明.txt"
head -c $((4 << 20)) /dev/urandom >"$v1/world.pak"
cp "$v1/world.pak" "$v2/world.pak"
for at in 4096 1000000 2500000 4000000; do
  head -c 64 /dev/urandom | dd of="$v2/world.pak" bs=1 seek=$at conv=notrunc status=none
done
printf 'appended in 1.2' >>"$v2/world.pak"

say "Building the update: mkupdate build --old v1.1 --new v1.2 --config scripts/demo/update.toml"
"$mkupdate" build --old "$v1" --new "$v2" --config "$root/scripts/demo/update.toml" \
  --stub "$updater" -o "$demo/update.exe"
"$mkupdate" inspect "$demo/update.exe" >"$demo/update-contents.txt"

say "Installing Tarvo 1.1 into the Wine prefix $build/win/wine"
# Code page 932, as the product's players have, for the Windows programs only: LOCPATH gives them
# the locale whether or not the machine has it generated, but a shell ignores the LOCPATH it
# exports itself, and would warn where the locale is not generated.
in_product_locale() { env LOCPATH="$build/win/locale" LC_ALL=ja_JP.UTF-8 "$@"; }
. "$root/scripts/wine-session.sh" "$build/win"
install_dir=$WINEPREFIX/drive_c/TarvoDemo
rm -rf "$install_dir"
cp -a "$v1" "$install_dir"
key='HKCU\Software\ORBA\TarvoDemo'
wine reg delete "$key" /f >/dev/null 2>&1 || true
wine reg add "$key\\Install" /v InstallInfo /t REG_SZ /d 'C:\TarvoDemo' /f >/dev/null
wine reg add "$key\\PL" /v 0 /t REG_DWORD /d 1 /f >/dev/null
wine reg add "$key\\Options" /v OldSetting /t REG_DWORD /d 7 /f >/dev/null

say "Running the update"
shots=$demo/screenshots
mkdir -p "$shots"
cp "$demo/update.exe" "$demo/run-update.exe"
status=0
if [ -n "${DISPLAY:-}" ] && [ -t 0 ] && [ -z "${CI:-}" ]; then
  echo "The updater opens on your display; answer its questions."
  in_product_locale wine "$(winepath -w "$demo/run-update.exe")" || status=$?
else
  in_product_locale wine "$uidriver" --answer Yes --answer OK --timeout 60000 --shots "$(winepath -w "$shots")\\" \
    -- "$(winepath -w "$demo/run-update.exe")" >"$demo/driver.log" 2>&1 || status=$?
  sed 's/^/  /' "$demo/driver.log"
  for bmp in "$shots"/*.bmp; do
    [ -e "$bmp" ] && convert "$bmp" "${bmp%.bmp}.png" && rm -f "$bmp"
  done
fi

say "What changed in the installed product"
changed=0
echo "  The update's records (mkupdate inspect, whole listing in $demo/update-contents.txt):"
sed -n '/^file records:/,$p' "$demo/update-contents.txt" | grep -E '^  [0-9]+\. ' | sed 's/^  [0-9]*\. */    /'

# Files only: the updater removes files, never folders.
files() { (cd "$1" && find . -type f ! -name last-run.txt | sort); }
same=1
diff <(files "$v2") <(files "$install_dir") >"$demo/tree-diff.txt" || same=0
while IFS= read -r file; do
  cmp -s "$v2/$file" "$install_dir/$file" || { same=0; echo "differs: $file" >>"$demo/tree-diff.txt"; }
done < <(files "$v2")
if [ "$same" -eq 1 ]; then
  echo "  The installed files are now byte for byte those of Tarvo 1.2."
else
  changed=1
  echo "  The installed files differ from Tarvo 1.2:"
  sed 's/^/    /' "$demo/tree-diff.txt"
fi
[ -f "$install_dir/last-run.txt" ] && echo "  Follow-up program: $(cat "$install_dir/last-run.txt")"
pl=$(wine reg query "$key\\PL" /v 0 2>/dev/null | tr -d '\r' | awk '/REG_DWORD/ {print $3}')
version=$(wine reg query "$key\\Install" /v Version 2>/dev/null | tr -d '\r' | awk '/REG_SZ/ {print $3}')
echo "  Registry: patch level ${pl:-missing}, Install\\Version ${version:-missing}"
shot_list=$(ls "$shots"/*.png 2>/dev/null || true)
if [ -n "$shot_list" ]; then
  echo "  Screenshots:"
  printf '    %s\n' $shot_list
fi

if [ "$status" -eq 0 ] && [ "$changed" -eq 0 ] && [ "${pl:-}" = "0x2" ]; then
  say "Done: Tarvo 1.1 was updated to 1.2."
else
  say "The update did not complete (updater status $status); see above."
  exit 1
fi
