#!/usr/bin/env bash
# Checks that a built program is a 32-bit i386 Windows GUI executable importing only system DLLs.
set -euo pipefail
exe=$1
dump=$(i686-w64-mingw32-objdump -p "$exe")
grep -q 'file format pei-i386' <<<"$dump" || { echo "$exe: not a PE32 i386 image"; exit 1; }
grep -Eq '^Magic[[:space:]]+010b' <<<"$dump" || { echo "$exe: not PE32"; exit 1; }
grep -Eq '^Subsystem[[:space:]]+00000002' <<<"$dump" || { echo "$exe: not a GUI program"; exit 1; }
system='^(KERNEL32|USER32|GDI32|ADVAPI32|COMCTL32|VERSION|msvcrt|SHELL32|ole32)\.dll$'
status=0
while read -r dll; do
  if ! grep -Eiq "$system" <<<"$dll"; then
    echo "$exe imports $dll, which is not a system DLL"
    status=1
  fi
done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump")
exit $status
