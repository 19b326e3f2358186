// A message-only window that records the (2, percentage) progress posts of the patcher.
#pragma once
#include <windows.h>

#include <vector>

#include "common/worker_protocol.h"

class ProgressRecorder {
 public:
  static constexpr UINT kMessage = kMsgUpdate;

  ProgressRecorder() {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = &ProgressRecorder::Proc;
    windowClass.hInstance = ::GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "ProgressRecorder";
    ::RegisterClassA(&windowClass);  // fails harmlessly once registered
    m_hWnd = ::CreateWindowA("ProgressRecorder", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ::SetWindowLongPtrA(m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~ProgressRecorder() {
    if (::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
  }
  ProgressRecorder(const ProgressRecorder&) = delete;
  ProgressRecorder& operator=(const ProgressRecorder&) = delete;

  HWND Window() const { return m_hWnd; }

  // The percentages posted so far, in order. The posts come from this thread, so every one of
  // them is already queued when this runs.
  const std::vector<LPARAM>& Posts() {
    MSG message;
    while (::PeekMessageA(&message, m_hWnd, 0, 0, PM_REMOVE)) ::DispatchMessageA(&message);
    return m_posts;
  }

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<ProgressRecorder*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
    if (self != nullptr && message == kMessage) {
      if (wParam == 2) {
        self->m_posts.push_back(lParam);
      } else {
        self->m_posts.push_back(-1);  // anything but a file progress post is a fault
      }
      return 0;
    }
    return ::DefWindowProcA(window, message, wParam, lParam);
  }

  HWND m_hWnd = nullptr;
  std::vector<LPARAM> m_posts;
};
