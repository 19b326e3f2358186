#include "common/own_executable.h"

#include <vector>

namespace {
constexpr DWORD kLongestPath = 32768;  // the longest path the wide functions take
}

std::wstring OwnExecutablePath() {
  // A path cut short would name another file; the buffer grows until the whole path fits.
  for (DWORD size = MAX_PATH;; size *= 2) {
    std::vector<wchar_t> buffer(size, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), size);
    if (length == 0) return L"";
    if (length < size - 1) return std::wstring(buffer.data(), length);
    if (size >= kLongestPath) return L"";
  }
}

HANDLE OpenOwnExecutable() {
  const std::wstring path = OwnExecutablePath();
  if (path.empty()) return INVALID_HANDLE_VALUE;
  SECURITY_ATTRIBUTES security = {sizeof security, nullptr, TRUE};
  return ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, &security, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}
