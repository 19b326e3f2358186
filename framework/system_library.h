// RAII owner of a DLL loaded from the system folder, never from the program's folder or the
// current folder, where anyone who can drop a file could have put one of the same name.
#pragma once
#include <windows.h>

// The exported function name of module as Function, or null.
template <typename Function>
Function FindFunction(HMODULE module, const char* name) {
  // Through void*: FARPROC and the function's real type are unrelated function pointer types.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

class CSystemLibrary {
 public:
  // name without a path, e.g. "version.dll". Check IsLoaded.
  explicit CSystemLibrary(const char* name);
  ~CSystemLibrary();
  CSystemLibrary(const CSystemLibrary&) = delete;
  CSystemLibrary& operator=(const CSystemLibrary&) = delete;

  bool IsLoaded() const { return m_module != nullptr; }
  // The exported function name as Function, or null (also when the library is not loaded).
  template <typename Function>
  Function Get(const char* name) const {
    return m_module != nullptr ? FindFunction<Function>(m_module, name) : nullptr;
  }

 private:
  HMODULE m_module = nullptr;
};
