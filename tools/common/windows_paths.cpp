// Conversions with MultiByteToWideChar and WideCharToMultiByte; full paths from GetFullPathNameW.
#include "windows_paths.h"

#include <windows.h>

#include <cerrno>

namespace mkupdate {
namespace {

// Below MAX_PATH less the room CreateDirectoryW keeps for an 8.3 name: shorter paths need no prefix.
constexpr size_t kShortPathChars = 248;

}  // namespace

// Converts in two calls, one to count and one to fill. The length is passed explicitly, so zero
// characters inside the text survive and no closing zero is added. With flags 0, invalid UTF-8 is
// replaced rather than refused.
std::wstring WideOf(const std::string& utf8) {
  // The system function treats a length of 0 as an error, so empty text is answered here.
  if (utf8.empty()) return std::wstring();
  int count = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(count), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), count);
  return wide;
}

// The reverse of WideOf, with the same count and fill; the count is in bytes, so a single wide
// character such as U+00E9 takes two.
std::string Utf8Of(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  int count = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(count), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), count, nullptr, nullptr);
  return utf8;
}

std::wstring LongPathOf(const std::string& utf8) {
  std::wstring path = WideOf(utf8);
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  // A path that already has a prefix is kept, apart from its slashes; a second prefix would spoil
  // it.
  if (path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0) return path;
  // With no buffer the function returns the length including the closing zero; the second call
  // returns it without, so normally written is needed - 1.
  DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  DWORD written = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  // The full path depends on the current folder, which may change between the calls; if the result
  // no longer fits, the path goes back unexpanded.
  if (written == 0 || written >= needed) return path;
  full.resize(written);
  // A full path of 247 characters is returned as it is, one of 248 gets the prefix.
  if (full.size() < kShortPathChars) return full;
  // \\server\share\x becomes \\?\UNC\server\share\x: substr(2) drops the two leading backslashes.
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// Call it directly after the function that failed, since another system call may replace the last
// error. Several Windows errors share one errno, and those not listed become EIO.
void SetErrnoFromLastError() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      errno = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      errno = EACCES;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      errno = EEXIST;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      errno = ENOSPC;
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      errno = ENOMEM;
      break;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      errno = EINVAL;
      break;
    case ERROR_FILENAME_EXCED_RANGE:
      errno = ENAMETOOLONG;
      break;
    case ERROR_DIRECTORY:
      errno = ENOTDIR;
      break;
    case ERROR_DIR_NOT_EMPTY:
      errno = ENOTEMPTY;
      break;
    default:
      errno = EIO;
      break;
  }
}

}  // namespace mkupdate
