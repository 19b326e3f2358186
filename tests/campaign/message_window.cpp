/*
 * Ties a Win32 window to its object: Create stores the object's pointer in the window, and Proc
 * reads it back to record matching messages. Proc runs while Pump dispatches, so posted messages
 * reach the table only then.
 */
#include "tests/campaign/message_window.h"

namespace {

constexpr const char* kClassName = "CampaignMessageWindow";

}  // namespace

MessageWindow::~MessageWindow() {
  if (m_hWnd != nullptr) ::DestroyWindow(m_hWnd);
}

bool MessageWindow::Create() {
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = &MessageWindow::Proc;
  windowClass.hInstance = ::GetModuleHandleA(nullptr);
  windowClass.lpszClassName = kClassName;
  ::RegisterClassA(&windowClass);
  m_hWnd = ::CreateWindowA(kClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (m_hWnd == nullptr) return false;
  ::SetWindowLongPtrA(m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  return true;
}

void MessageWindow::Pump() {
  MSG message;
  while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&message);
}

LRESULT CALLBACK MessageWindow::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<MessageWindow*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
  // Messages that arrive during CreateWindowA, before the pointer is stored, find self null and
  // get default handling.
  if (self == nullptr || message != self->m_message) return ::DefWindowProcA(window, message, wParam, lParam);
  if (self->m_count < kCapacity) {
    self->m_posted[self->m_count++] = {wParam, lParam};
  } else {
    // When the table is full the message is not stored, but the callback below still runs.
    self->m_overflow = true;
  }
  if (self->m_callback != nullptr) self->m_callback(self->m_context, wParam, lParam);
  return 0;
}
