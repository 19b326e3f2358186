// CClientDC and CSelectedObject: a window's device context, and a GDI object selected into one for a while.
#pragma once
#include <windows.h>

class CClientDC {
 public:
  explicit CClientDC(HWND window) : m_hWnd(window), m_hDC(::GetDC(window)) {}
  ~CClientDC() {
    if (m_hDC != nullptr) ::ReleaseDC(m_hWnd, m_hDC);
  }
  CClientDC(const CClientDC&) = delete;
  CClientDC& operator=(const CClientDC&) = delete;

  bool IsValid() const { return m_hDC != nullptr; }
  HDC Get() const { return m_hDC; }

 private:
  HWND m_hWnd;
  HDC m_hDC;
};

// Selects object into dc and puts the previous one back; a null object leaves the DC as it is.
class CSelectedObject {
 public:
  CSelectedObject(HDC dc, HGDIOBJ object)
      : m_hDC(dc), m_previous(object != nullptr ? ::SelectObject(dc, object) : nullptr) {}
  ~CSelectedObject() {
    if (m_previous != nullptr) ::SelectObject(m_hDC, m_previous);
  }
  CSelectedObject(const CSelectedObject&) = delete;
  CSelectedObject& operator=(const CSelectedObject&) = delete;

 private:
  HDC m_hDC;
  HGDIOBJ m_previous;
};
