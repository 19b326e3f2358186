// A real (hidden) window that counts the progress notifications a decoder sends it.
#pragma once
#include <windows.h>

class NotificationWindow {
 public:
  static constexpr UINT kMessage = WM_APP + 0x321;

  NotificationWindow();
  ~NotificationWindow();
  NotificationWindow(const NotificationWindow&) = delete;
  NotificationWindow& operator=(const NotificationWindow&) = delete;

  HWND Handle() const { return m_hWnd; }
  // kMessage notifications with wParam 0 and lParam 0.
  int Count() const { return m_count; }
  // kMessage notifications with any other parameters.
  int Unexpected() const { return m_unexpected; }
  void Reset() { m_count = m_unexpected = 0; }

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  HWND m_hWnd;
  int m_count = 0;
  int m_unexpected = 0;
};
