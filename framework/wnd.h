// CWnd: the C++ side of one window, known by its handle.
#pragma once
#include <windows.h>

class CWnd {
 public:
  virtual ~CWnd() = default;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  HWND m_hWnd = nullptr;

 protected:
  CWnd() = default;
};

// The window handle of wnd, or null when there is no window object.
inline HWND SafeHwnd(const CWnd* wnd) { return wnd != nullptr ? wnd->m_hWnd : nullptr; }
