// Finding the package in the executable: the offset trailer behind it, at the end of an unsigned
// file and in front of the certificate table of a signed one.
#pragma once
#include <windows.h>

#include <cstdint>

// Reads the package offset from the open executable. Returns 0, or 101 when the file is shorter
// than the trailer or the trailer cannot be read.
int ReadPackageOffset(HANDLE executable, uint32_t& packageOffset);
