#!/usr/bin/env bash
# Formats the C++ sources as .clang-format says (clang-format from Debian, installed by
# setup.sh); with --check, changes nothing and fails naming the files that differ. Generated
# sources (the upper-case table) stay as their generator writes them.
set -euo pipefail
cd "$(dirname "$0")/.."
sources() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files '*.cpp' '*.h'
  else
    find . -path ./build -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||' | sort
  fi
}
mapfile -t files < <(sources | grep -v -e '^tools/mkupdate/upper_case_table\.cpp$' -e '^tests/fuzz/corpus/')
if [ "${1:-}" = "--check" ]; then
  clang-format --dry-run -Werror "${files[@]}"
else
  clang-format -i "${files[@]}"
fi
