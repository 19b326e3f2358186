#!/usr/bin/env bash
# Builds the sample product's Tarvo.EXE with a version resource.   usage: make_tarvo.sh FOLDER MAJOR MINOR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
folder=$1 major=$2 minor=$3
version="$major.$minor"
objects=$(mktemp -d)
trap 'rm -rf "$objects"' EXIT
mkdir -p "$folder"
i686-w64-mingw32-windres -DTARVO_MAJOR="$major" -DTARVO_MINOR="$minor" -DTARVO_VERSION="\\\"$version\\\"" \
  -i "$here/tarvo.rc" -o "$objects/tarvo.res.o"
i686-w64-mingw32-gcc-posix -O2 -mwindows -static -DTARVO_VERSION="\"$version\"" \
  "$here/tarvo.c" "$objects/tarvo.res.o" -o "$folder/Tarvo.EXE"
