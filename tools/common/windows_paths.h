// Windows only: UTF-8 texts and paths as the wide functions take them, and their errors as errno.
#pragma once
#include <string>

namespace mkupdate {

std::wstring WideOf(const std::string& utf8);
std::string Utf8Of(const std::wstring& wide);
// The full path, with the long-path prefix (\\?\ or \\?\UNC\) when it is too long for the
// functions without it; '/' is taken for '\'.
std::wstring LongPathOf(const std::string& utf8);
// Sets errno from GetLastError, for the messages of the C library (strerror).
void SetErrnoFromLastError();

}  // namespace mkupdate
