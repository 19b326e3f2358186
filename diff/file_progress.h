// The per-file progress post of the difference patcher: (2, percentage) to the caller's window.
#pragma once
#include <windows.h>

inline void PostFileProgress(HWND window, UINT message, unsigned percentage) {
  if (window != nullptr) ::PostMessageA(window, message, 2, static_cast<LPARAM>(percentage));
}
