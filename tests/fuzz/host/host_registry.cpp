// The registry of the host builds: keys are allocations of their own, so that one never closed is
// a leak the sanitizer reports; values written are dropped.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

struct HostKey {};
constexpr char kInstallFolder[] = "C:\\game";

}  // namespace

LONG RegOpenKeyExA(HKEY, LPCSTR, DWORD, REGSAM, PHKEY key) {
  *key = reinterpret_cast<HKEY>(new HostKey);
  return ERROR_SUCCESS;
}

LONG RegCreateKeyExA(HKEY, LPCSTR, DWORD, LPSTR, DWORD, REGSAM, SECURITY_ATTRIBUTES*, PHKEY key, LPDWORD disposition) {
  *key = reinterpret_cast<HKEY>(new HostKey);
  if (disposition != nullptr) *disposition = 1;
  return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY, LPCSTR, LPDWORD, LPDWORD type, BYTE* data, LPDWORD size) {
  if (type != nullptr) *type = REG_SZ;
  const DWORD needed = sizeof kInstallFolder;
  if (data != nullptr) {
    if (*size < needed) return 234;  // ERROR_MORE_DATA
    std::memcpy(data, kInstallFolder, needed);
  }
  *size = needed;
  return ERROR_SUCCESS;
}

LONG RegSetValueExA(HKEY, LPCSTR, DWORD, DWORD, const BYTE*, DWORD) { return ERROR_SUCCESS; }
LONG RegDeleteValueA(HKEY, LPCSTR) { return ERROR_SUCCESS; }

LONG RegCloseKey(HKEY key) {
  delete reinterpret_cast<HostKey*>(key);
  return ERROR_SUCCESS;
}

int wsprintfA(LPSTR buffer, LPCSTR format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(buffer, 1024, format, arguments);
  va_end(arguments);
  return length;
}
