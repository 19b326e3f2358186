#!/usr/bin/env bash
# include_probes.sh CMAKE BUILD_DIR CASES: builds each probe target of CASES (lines of "target
# library header expected") in BUILD_DIR; "refused" must fail because the header is not found,
# "builds" must build. Reports every case that went otherwise.
set -uo pipefail
cmake=$1 build=$2 cases=$3
failures=0
while read -r target library header expected; do
  # The compiler's own words are matched below: in English, whatever the locale.
  output=$(LC_ALL=C "$cmake" --build "$build" --target "$target" 2>&1)
  status=$?
  if [ "$expected" = refused ]; then
    if [ $status -eq 0 ]; then
      echo "FAIL: $library sees $header, which lies above it or beside it"
      failures=$((failures + 1))
    elif ! grep -q "$header: No such file or directory" <<<"$output"; then
      echo "FAIL: $library's include of $header failed otherwise than as not found:"
      echo "$output"
      failures=$((failures + 1))
    else
      echo "ok: $library does not see $header"
    fi
  elif [ $status -ne 0 ]; then
    echo "FAIL: $library's include of $header does not build:"
    echo "$output"
    failures=$((failures + 1))
  else
    echo "ok: $library sees $header"
  fi
done <"$cases"
[ $failures -eq 0 ]
