#!/usr/bin/env bash
# Installs every Debian package that building, testing and the demo need; quiet when all is present.
set -euo pipefail

packages=(
  cmake make g++ pkg-config python3
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 libz-mingw-w64-dev
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64
  wine wine32:i386 xvfb xauth x11-apps x11-utils imagemagick fonts-wqy-microhei
  googletest zlib1g-dev libdeflate-dev libdivsufsort-dev libcli11-dev libtomlplusplus-dev libicu-dev nlohmann-json3-dev locales dpkg-dev
  libssl-dev openssl osslsigncode
  icoutils python3-pefile jq
  clang libclang-rt-14-dev clang-format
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

# Sources that Debian builds for the host only, compiled with mingw-w64 (libdeflate into the updater
# and the Windows mkupdate, libdivsufsort and OpenSSL's libcrypto into the Windows mkupdate): Debian's
# source packages, fetched through an apt list of their own so that the system's lists stay as they are.
fetch_source() {  # package destination
  local package=$1 destination=$2 fetch base
  echo "setup: fetching the $package source package" >&2
  fetch=$(mktemp -d)
  mkdir -p "$fetch/lists/partial" "$fetch/source"
  # The source lines of the mirror and the release that the system's own lists already use.
  mirror() { apt-get download --print-uris libdeflate-dev 2>/dev/null | sed -n "s|^'\(.*\)/pool/.*|\1|p" | head -n1; }
  base=$(mirror)
  if [ -z "$base" ]; then
    $sudo apt-get update -qq
    base=$(mirror)
  fi
  echo "deb-src $base $(. /etc/os-release && echo "$VERSION_CODENAME") main" >"$fetch/sources.list"
  local apt_own=(-q -o Dir::Etc::SourceList="$fetch/sources.list" -o Dir::Etc::SourceParts=/dev/null
                 -o Dir::State::Lists="$fetch/lists" -o APT::Sandbox::User=root)
  apt-get "${apt_own[@]}" update >/dev/null
  (cd "$fetch/source" && apt-get "${apt_own[@]}" source "$package" >/dev/null 2>&1)
  $sudo mkdir -p "$(dirname "$destination")"
  # Another run may have put it there meanwhile; either copy is the same package.
  $sudo mv -T "$fetch"/source/"$package"-*/ "$destination" 2>/dev/null || [ -d "$destination" ]
  rm -rf "$fetch"
}
[ -f /usr/local/src/libdeflate/libdeflate.h ] || fetch_source libdeflate /usr/local/src/libdeflate
[ -f /usr/local/src/libdivsufsort/lib/divsufsort.c ] || fetch_source libdivsufsort /usr/local/src/libdivsufsort

# libcrypto for the Windows mkupdate (signatures, and the cache keys' SHA-256 on many threads at
# once): only the library, static, no assembler, built once (about half a minute on 15 cores)
# into a prefix of its own, and again when these options change.
crypto_prefix=/usr/local/x86_64-w64-mingw32
crypto_options="mingw64 no-shared no-asm no-module no-tests no-engine no-async no-sock no-dso no-ssl no-tls no-dtls no-legacy no-ui-console"
if [ ! -f "$crypto_prefix/lib/libcrypto.a" ] || [ "$(cat "$crypto_prefix/configured-with" 2>/dev/null)" != "$crypto_options" ]; then
  [ -f /usr/local/src/openssl/Configure ] || fetch_source openssl /usr/local/src/openssl
  echo "setup: building libcrypto for 64-bit Windows" >&2
  crypto_build=$(mktemp -d)
  cp -a /usr/local/src/openssl/. "$crypto_build"
  (cd "$crypto_build" &&
     # shellcheck disable=SC2086 # the options are words
     ./Configure $crypto_options --cross-compile-prefix=x86_64-w64-mingw32- \
       --prefix="$crypto_prefix" --libdir=lib >/dev/null &&
     make -j "$(nproc)" build_libs >/dev/null 2>&1 &&
     $sudo make install_dev >/dev/null &&
     echo "$crypto_options" | $sudo tee "$crypto_prefix/configured-with" >/dev/null)
  rm -rf "$crypto_build"
fi
