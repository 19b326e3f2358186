#!/usr/bin/env bash
# Difference sizes on a real pair of executables (two releases of an npm package that ships a
# 32-bit Windows program), beside the whole new file compressed and xdelta3. Downloads go to
# bench/cache (not tracked).   usage: bench/diff_size/run.sh [PACKAGE OLD_VERSION NEW_VERSION FILE]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
package=${1:-@esbuild/win32-ia32}
old_version=${2:-0.25.11}
new_version=${3:-0.25.12}
file=${4:-package/esbuild.exe}
cache=$root/bench/cache
mkupdate=${MKUPDATE:-$root/build/host/tools/mkupdate/mkupdate}
mkdir -p "$cache"

fetch() {  # version -> folder
  local name=${package//@/}
  name=${name//\//-}-$1
  if [ ! -d "$cache/$name" ]; then
    (cd "$cache" && npm pack --silent "$package@$1" >/dev/null && mkdir -p "$name" && tar -xzf "$name.tgz" -C "$name")
  fi
  echo "$cache/$name"
}
old=$(fetch "$old_version")/$file
new=$(fetch "$new_version")/$file
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# zlib level 9 with zlib's default memory level, as mkupdate packs.
zsize() {
  perl -MCompress::Zlib -e 'undef $/; my ($d) = deflateInit(-Level => 9, -MemLevel => 8);
    my ($a) = $d->deflate(<STDIN>); my ($b) = $d->flush(); print length($a) + length($b)' <"$1"
}
start=$(date +%s.%N)
"$mkupdate" diff "$old" "$new" -o "$work/ours.diff"
end=$(date +%s.%N)
"$mkupdate" apply "$old" "$work/ours.diff" -o "$work/rebuilt"
cmp -s "$work/rebuilt" "$new" || { echo "the difference does not rebuild the new file" >&2; exit 1; }

printf '%s %s -> %s (%s)\n' "$package" "$old_version" "$new_version" "$file"
printf '  %-36s %10s bytes\n' "old file" "$(stat -c %s "$old")" "new file" "$(stat -c %s "$new")"
printf '  %-36s %10s bytes\n' "new file, zlib -9" "$(zsize "$new")"
printf '  %-36s %10s bytes (%.1f s)\n' "mkupdate diff" "$(stat -c %s "$work/ours.diff")" "$(echo "$end - $start" | bc)"
printf '  %-36s %10s bytes\n' "mkupdate diff, zlib -9 (as shipped)" "$(zsize "$work/ours.diff")"
if command -v xdelta3 >/dev/null; then
  xdelta3 -9 -S djw -f -e -s "$old" "$new" "$work/xd.djw"
  xdelta3 -9 -f -e -s "$old" "$new" "$work/xd.default"
  xdelta3 -9 -S none -f -e -s "$old" "$new" "$work/xd.none"
  printf '  %-36s %10s bytes\n' "xdelta3 -9 -S djw" "$(stat -c %s "$work/xd.djw")" \
    "xdelta3 -9 (lzma)" "$(stat -c %s "$work/xd.default")" \
    "xdelta3 -9 -S none, zlib -9" "$(zsize "$work/xd.none")"
fi
