// The file version functions of version.dll, loaded from the system folder for the life of the
// object: version.dll is not a KnownDLL, so an import of it would be looked for beside the program.
#pragma once
#include <windows.h>

#include "framework/system_library.h"

class CVersionFunctions {
 public:
  CVersionFunctions();
  CVersionFunctions(const CVersionFunctions&) = delete;
  CVersionFunctions& operator=(const CVersionFunctions&) = delete;

  // True when the library and all three functions were found.
  bool IsLoaded() const;
  DWORD GetFileVersionInfoSize(const char* path, DWORD* handle) const;
  bool GetFileVersionInfo(const char* path, DWORD size, void* data) const;
  bool VerQueryValue(const void* block, const char* subBlock, void** buffer, UINT* length) const;

 private:
  using SizeFunction = DWORD(WINAPI*)(LPCSTR, LPDWORD);
  using InfoFunction = BOOL(WINAPI*)(LPCSTR, DWORD, DWORD, LPVOID);
  using QueryFunction = BOOL(WINAPI*)(LPCVOID, LPCSTR, LPVOID*, PUINT);

  CSystemLibrary m_library;
  SizeFunction m_size;
  InfoFunction m_info;
  QueryFunction m_query;
};
