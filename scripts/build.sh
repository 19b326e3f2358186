#!/usr/bin/env bash
# Builds the updater (cross, build/win), the authoring tool (native, build/host, and for 64-bit
# Windows, build/win64: mkupdate and its tests only) and the fuzz targets of the readers (native
# with clang and sanitizers, build/fuzz), each from its preset in CMakePresets.json. BUILD_DIR
# puts the four builds somewhere else.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
jobs=$(nproc)
# The Windows builds' tests build update executables with the native mkupdate, built first.
mkupdate=$build/host/tools/mkupdate/mkupdate

configure_and_build() {  # preset [cache setting...]
  local preset=$1
  shift
  cmake -S "$root" --preset "$preset" -B "$build/$preset" "$@" >/dev/null
  cmake --build "$build/$preset" -j "$jobs"
}

configure_and_build host
configure_and_build win -DMKUPDATE_EXECUTABLE="$mkupdate"
configure_and_build fuzz
configure_and_build win64 -DMKUPDATE_EXECUTABLE="$mkupdate"
