#!/usr/bin/env bash
# mkupdate build and verify over trees of which a folder or a file cannot be read: each ends with
# exit status 1, names the path and the reason, and writes nothing. mkupdate runs as an
# unprivileged user, since root reads whatever the modes say; as root, the user is nobody (through
# setpriv), and without such an account the test reports itself skipped (exit 77).
#   usage: unreadable_tree_test.sh MKUPDATE
set -uo pipefail
work=$(mktemp -d)
trap 'chmod -R u+rwx "$work"; rm -rf "$work"' EXIT
failures=0

. "$(dirname "$0")/expectations.sh"

as_user=()
if [ "$(id -u)" = 0 ]; then
  if ! command -v setpriv >/dev/null || ! id nobody >/dev/null 2>&1; then
    echo "SKIPPED: running as root without setpriv or a 'nobody' account to run mkupdate unprivileged"
    exit 77
  fi
  as_user=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
fi
# A copy the user can run wherever the build lies (a build below /root is closed to others).
chmod 755 "$work"
cp "$1" "$work/mkupdate"
mkupdate=("${as_user[@]}" "$work/mkupdate")

python3 "$(dirname "$0")/fake_stub.py" "$work/stub.exe"
printf 'product_key = "P"\nrequired_patch_level = 1\nnew_patch_level = 2\n' >"$work/u.toml"
for tree in old new; do
  mkdir -p "$work/$tree/data/sound" "$work/$tree/data/maps/deep"
  for i in 1 2 3; do echo "sound $i" >"$work/$tree/data/sound/s$i.wav"; done
  echo "map" >"$work/$tree/data/maps/deep/m.map"
  echo "$tree" >"$work/$tree/Tarvo.EXE"
done
echo "only old" >"$work/old/data/gone.txt"
echo "only new" >"$work/new/data/added.txt"
mkdir "$work/out"
chmod -R a+rX "$work"
chmod 777 "$work/out"
build=(build -q --old "$work/old" --new "$work/new" --config "$work/u.toml" --stub "$work/stub.exe")
expect 0 "" "$1" "${build[@]}" -o "$work/good.exe"
expect 0 "turns" "${mkupdate[@]}" verify "$work/good.exe" --old "$work/old" --new "$work/new"

# path below the work folder | mode it gets | the tree's name in messages | what is said of it
cases=(
  "new/data/sound|000|new tree|cannot read folder $work/new/data/sound: Permission denied"
  "old/data/sound|000|old tree|cannot read folder $work/old/data/sound: Permission denied"
  "new/data/maps|644|new tree|cannot read $work/new/data/maps/deep: Permission denied"
  "old/data/maps|311|old tree|cannot read folder $work/old/data/maps: Permission denied"
  "new/data/added.txt|000|new tree|cannot read $work/new/data/added.txt: Permission denied"
  "old/data/gone.txt|000|old tree|cannot read $work/old/data/gone.txt: Permission denied"
  "new/Tarvo.EXE|200|new tree|cannot read $work/new/Tarvo.EXE: Permission denied"
  "old/data/sound/s2.wav|000|old tree|cannot read $work/old/data/sound/s2.wav: Permission denied"
)
for case in "${cases[@]}"; do
  IFS='|' read -r path mode tree said <<<"$case"
  before=$(stat -c %a "$work/$path")
  chmod "$mode" "$work/$path"
  expect 1 "$tree: $said" "${mkupdate[@]}" "${build[@]}" -o "$work/out/u.exe"
  [ -z "$(ls -A "$work/out")" ] || fail "$path at mode $mode: left in the output folder: $(ls -A "$work/out")"
  rm -rf "${work:?}/out/"*
  expect 1 "$tree: $said" "${mkupdate[@]}" verify "$work/good.exe" --old "$work/old" --new "$work/new"
  chmod "$before" "$work/$path"
done
exit $((failures > 0))
