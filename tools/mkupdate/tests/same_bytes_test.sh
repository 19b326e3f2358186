#!/usr/bin/env bash
# The Linux and the Windows mkupdate, given the same inputs, write the same bytes: update
# executables built from several old trees (added, removed, changed and patched files, names in
# code page 932, names whose case changed, an icon and version information), their inspect
# output (text and JSON), a difference file and its verify output; and the Windows build, given
# the Linux build's difference cache, writes the same update again. The trees lie so deep that
# every path in them is longer than Windows' 260 characters. A tree with two names that NTFS
# takes for one is refused by both with the same message.
#   usage: same_bytes_test.sh LINUX_MKUPDATE WINDOWS_MKUPDATE STUB
set -uo pipefail
linux=$1 windows=$2 stub=$3
root=$(cd "$(dirname "$0")/../../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

. "$(dirname "$0")/expectations.sh"

# Both outputs of one command, each build in a folder of its own, which the command's arguments
# name as OUT; its output and messages are kept there.
both() {  # name exit-status command-arguments...
  local name=$1 want=$2 build out status
  shift 2
  for build in linux windows; do
    out=$work/$build
    mkdir -p "$out"
    status=0
    "${!build}" "${@//OUT/$out}" >"$out/$name.stdout" 2>"$out/$name.stderr" || status=$?
    [ "$status" = "$want" ] || fail "$build: $* -> status $status, wanted $want: $(cat "$out/$name.stderr")"
  done
}
same() {  # file below each build's folder
  cmp -s "$work/linux/$1" "$work/windows/$1" || fail "$1 differs between the builds: $(cmp "$work/linux/$1" "$work/windows/$1" 2>&1)"
}

trees=$work/$(printf 'a-folder-deep-down-%02d/' $(seq 1 12))trees
[ ${#trees} -gt 260 ] || fail "the trees' folder is only ${#trees} characters long"
for version in 1.0 1.1 1.2; do
  mkdir -p "$trees/$version"
  "$root/scripts/demo/make_tarvo.sh" "$trees/$version" 1 "${version#1.}"
done
mkdir -p "$trees/1.0/data/maps" "$trees/1.1/data/maps" "$trees/1.2/data/maps" "$trees/1.2/data/新しい/深い" \
  "$trees/1.0/gone" "$trees/1.2/セーブ"
head -c 400000 /dev/urandom >"$trees/1.0/data/maps/world.map"
cp "$trees/1.0/data/maps/world.map" "$trees/1.1/data/maps/world.map"
cp "$trees/1.0/data/maps/world.map" "$trees/1.2/data/maps/world.map"
for i in 1 2 3 4 5 6 7 8; do
  printf 'edit %d' "$i" | dd of="$trees/1.2/data/maps/world.map" bs=1 seek=$((i * 40000)) conv=notrunc status=none
done
printf 'edit 1.1' | dd of="$trees/1.1/data/maps/world.map" bs=1 seek=1000 conv=notrunc status=none
echo "unchanged" | tee "$trees/1.0/same.txt" "$trees/1.1/same.txt" >"$trees/1.2/same.txt"
echo "old readme" | tee "$trees/1.0/readme.txt" >"$trees/1.1/readme.txt"
echo "new readme, longer" >"$trees/1.2/README.TXT"
echo "full width" | tee "$trees/1.0/ａｂｃ.txt" "$trees/1.1/ａｂｃ.txt" >"$trees/1.2/ＡＢＣ.txt"
echo "removed" >"$trees/1.0/gone/removed.dat"
head -c 30000 /dev/urandom >"$trees/1.2/data/新しい/深い/追加.bin"
echo "セーブ" >"$trees/1.2/セーブ/説明.txt"
: >"$trees/1.2/empty.dat"
python3 -c "import sys; sys.path.insert(0, '$root/tests/e2e'); import game_icon; open('$work/game.ico', 'wb').write(game_icon.icon_file())"
cat >"$work/update.toml" <<'TOML'
product_key = "Tarvo"
new_patch_level = 3
completion_message = "Tarvo 1.2 の更新が終わりました。"
icon = "game.ico"

[old."1.0"]
required_patch_level = 1

[old."1.1"]
required_patch_level = 2

[[registry]]
action = "set"
key = "Settings"
name = "言語"
string = "日本語"

[version_info]
file_version = "1.2.0.0"
product_name = "Tarvo"
file_description = "Tarvo アップデート 1.2"
TOML

build=(build -q --old "$trees/1.0" --old "$trees/1.1" --new "$trees/1.2" --config "$work/update.toml" --stub "$stub")
both build 0 "${build[@]}" -o OUT/update.exe -v
same update-1.0.exe
same update-1.1.exe
same build.stderr
# One file for both, since what they show names it.
both inspect 0 inspect "$work/linux/update-1.1.exe"
same inspect.stdout
both inspect_json 0 inspect --json "$work/linux/update-1.0.exe"
same inspect_json.stdout
both verify 0 verify "$work/linux/update-1.0.exe" --old "$trees/1.0" --new "$trees/1.2"
same verify.stdout
both diff 0 diff "$trees/1.0/data/maps/world.map" "$trees/1.2/data/maps/world.map" -o OUT/world.diff
same world.diff

# A cache filled by the Linux build serves the Windows build, which makes nothing new.
cache=$work/cache
"$linux" "${build[@]}" --cache "$cache" -o "$work/linux/cached.exe" || fail "the Linux build with a cache failed"
"$windows" "${build[@]}" --cache "$cache" -o "$work/windows/cached.exe" -v 2>"$work/windows/cached.stderr" ||
  fail "the Windows build with the Linux build's cache failed: $(cat "$work/windows/cached.stderr")"
same cached-1.0.exe
same cached-1.1.exe
cmp -s "$work/linux/update-1.0.exe" "$work/linux/cached-1.0.exe" || fail "the cache changed the Linux build's bytes"

mkdir -p "$work/twice"
cp -a "$trees/1.2/." "$work/twice/"
echo "a second name" >"$work/twice/readme.TXT"
both twice 1 build -q --old "$trees/1.1" --new "$work/twice" --config "$work/update.toml" --stub "$stub" -o OUT/twice.exe
for build in linux windows; do
  grep -qF "which Windows takes for the same file" "$work/$build/twice.stderr" ||
    fail "$build: a tree with README.TXT and readme.TXT was not refused: $(cat "$work/$build/twice.stderr")"
done
same twice.stderr
exit $((failures > 0))
