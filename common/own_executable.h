// The updater's own executable, named exactly: by its wide path, which no code page conversion
// can turn into another file's name ("¥" of code page 932 and "₩" of 949 become "\" in ANSI).
#pragma once
#include <windows.h>

#include <string>

// The full path of the running executable as the system loaded it; empty when it cannot say.
std::wstring OwnExecutablePath();

// The running executable opened for reading, sharing reads only: nobody writes it while it is
// read. INVALID_HANDLE_VALUE when it cannot be opened.
HANDLE OpenOwnExecutable();
