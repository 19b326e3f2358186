#!/usr/bin/env bash
# Checks a built program or DLL: a 32-bit i386 PE image (an executable one for the GUI) whose
# import table names only KnownDLLs. Windows loads a KnownDLL from the system folder whatever
# lies beside the program; any other DLL it looks for in the program's own folder first, where
# a planted one would run inside the program.   usage: pe_check.sh FILE
set -euo pipefail
file=$1
dump=$(i686-w64-mingw32-objdump -p "$file")
grep -q 'file format pei-i386' <<<"$dump" || { echo "$file: not a PE32 i386 image"; exit 1; }
grep -Eq '^Magic[[:space:]]+010b' <<<"$dump" || { echo "$file: not PE32"; exit 1; }
if [[ $file == *.exe ]]; then
  grep -Eq '^Subsystem[[:space:]]+00000002' <<<"$dump" || { echo "$file: not a GUI program"; exit 1; }
fi
# The KnownDLLs that Windows 7, 8, 8.1, 10 and 11 all have.
known='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|msvcrt|shlwapi|comdlg32|ws2_32|setupapi|imagehlp|psapi)\.dll$'
status=0
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump")
[ -n "$imports" ] || { echo "$file: no import table found"; exit 1; }
while read -r dll; do
  if ! grep -Eiq "$known" <<<"$dll"; then
    echo "$file imports $dll, which is not a KnownDLL"
    status=1
  fi
done <<<"$imports"
[ $status -eq 0 ] && echo "$file imports only KnownDLLs: $(tr '\n' ' ' <<<"$imports")"
exit $status
