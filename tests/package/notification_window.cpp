/*
 * Creates a top-level window that is not shown, ties it to its object through the window's user
 * data, and sorts each kMessage it receives into one of two counters.
 */
#include "tests/package/notification_window.h"

namespace {
constexpr char kClassName[] = "DecoderNotificationWindow";
}

NotificationWindow::NotificationWindow() {
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = &NotificationWindow::Proc;
  windowClass.hInstance = ::GetModuleHandleA(nullptr);
  windowClass.lpszClassName = kClassName;
  ::RegisterClassA(&windowClass);
  m_hWnd = ::CreateWindowA(kClassName, "notifications", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                           ::GetModuleHandleA(nullptr), nullptr);
  ::SetWindowLongPtrA(m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

NotificationWindow::~NotificationWindow() {
  // Default handling of WM_CLOSE destroys the window, so it can be gone before its object.
  if (::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
}

LRESULT CALLBACK NotificationWindow::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<NotificationWindow*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
  // Creation messages arrive before the constructor has stored the object pointer.
  if (self == nullptr || message != kMessage) return ::DefWindowProcA(window, message, wParam, lParam);
  if (wParam == 0 && lParam == 0) {
    ++self->m_count;
  } else {
    ++self->m_unexpected;
  }
  return 0;
}
