#include "framework/system_library.h"

CSystemLibrary::CSystemLibrary(const char* name) {
  // By name from the system folder: the search honours the manifest's side-by-side assemblies
  // (Common Controls 6) and the system's KnownDLLs, and nothing else.
  m_module = ::LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (m_module != nullptr || ::GetLastError() != ERROR_INVALID_PARAMETER) return;
  // A system without the LOAD_LIBRARY_SEARCH flags (Windows 7 before KB2533623): the full path.
  char path[MAX_PATH];
  const UINT folderLength = ::GetSystemDirectoryA(path, MAX_PATH);
  if (folderLength == 0 || folderLength + 1 + ::lstrlenA(name) >= MAX_PATH) return;
  ::lstrcatA(path, "\\");
  ::lstrcatA(path, name);
  m_module = ::LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

CSystemLibrary::~CSystemLibrary() {
  if (m_module != nullptr) ::FreeLibrary(m_module);
}
