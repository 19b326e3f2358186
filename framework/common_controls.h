// The common controls (progress bars), registered from comctl32 of the system folder or, through
// the manifest, its side-by-side version 6: comctl32 is not a KnownDLL, so an import of it would
// be looked for beside the program.
#pragma once

#include "framework/system_library.h"

// Holds comctl32 with its window classes registered for the life of the object: a dialog that
// holds common controls keeps one while it is up.
class CCommonControls {
 public:
  CCommonControls();
  CCommonControls(const CCommonControls&) = delete;
  CCommonControls& operator=(const CCommonControls&) = delete;

  // True when the progress bar class is registered.
  bool IsRegistered() const { return m_registered; }

 private:
  CSystemLibrary m_library;
  bool m_registered = false;
};
