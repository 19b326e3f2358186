#!/usr/bin/env bash
# Installs every Debian package that building, testing and the demo need; quiet when all is present.
set -euo pipefail

packages=(
  cmake make g++ pkg-config python3
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 libz-mingw-w64-dev
  wine wine32:i386 xvfb xauth x11-apps x11-utils imagemagick fonts-wqy-microhei
  googletest zlib1g-dev libdivsufsort-dev libcli11-dev libtomlplusplus-dev locales
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if [ ${#missing[@]} -ne 0 ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Wine names Unix files in the charset of the glibc locale: without these, a test run with
# LC_ALL=ja_JP.UTF-8 (and the like) cannot create a file whose name is not ASCII.
for locale in ja_JP zh_TW ko_KR zh_CN; do
  locale -a 2>/dev/null | grep -qix "$locale.utf8" || $sudo localedef -i "$locale" -c -f UTF-8 "$locale.UTF-8"
done
