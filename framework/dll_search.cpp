#include "framework/dll_search.h"

#include <windows.h>

#include "framework/system_library.h"

namespace {

using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
using SetDllDirectoryFunction = BOOL(WINAPI*)(LPCSTR);

}  // namespace

bool RestrictDllSearchToSystemFolder() {
  // Looked up, not imported: Windows 7 has SetDefaultDllDirectories only with KB2533623, and
  // an import the system lacks would stop the program before its first line.
  const HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
  if (kernel == nullptr) return false;
  // An empty DLL directory takes the current folder out of the search order.
  const auto setDllDirectory = FindFunction<SetDllDirectoryFunction>(kernel, "SetDllDirectoryA");
  if (setDllDirectory != nullptr) setDllDirectory("");
  const auto setDefaultDllDirectories =
      FindFunction<SetDefaultDllDirectoriesFunction>(kernel, "SetDefaultDllDirectories");
  return setDefaultDllDirectories != nullptr && setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) != FALSE;
}
