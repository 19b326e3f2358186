#include "tests/support/dialog_stand_in.h"

#include "common/worker_protocol.h"
#include "script/update_worker.h"

namespace {

constexpr UINT kMsgDrain = WM_APP + 1;
constexpr DWORD kBoundedWait = 10000;
constexpr const char* kClassName = "DialogStandIn";

// The messages on which the job waits for the go-ahead.
bool IsHandshake(WPARAM wParam, LPARAM lParam) {
  // Message 2 waits only at lParam 100: (2, 99) is just recorded, (2, 100) also gets the go-ahead.
  return wParam == 0 || wParam == 1 || wParam == 3 || wParam == 4 || (wParam == 2 && lParam == 100);
}

}  // namespace

DialogStandIn::DialogStandIn(CUpdateWorker& worker)
    : m_worker(worker), m_drained(::CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
  // A window's messages go to the thread that created it, so Loop must create it, and m_hWnd may
  // be read here only after Loop signals this event.
  HANDLE ready = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  m_thread = std::thread(&DialogStandIn::Loop, this, ready);
  ::WaitForSingleObject(ready, kBoundedWait);
  ::CloseHandle(ready);
  m_worker.SetTarget(m_hWnd, kMsgUpdate);
}

DialogStandIn::~DialogStandIn() {
  ::PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
  // The thread uses m_drained and the message list, so it must have ended before they go.
  m_thread.join();
  ::CloseHandle(m_drained);
}

void DialogStandIn::Loop(HANDLE ready) {
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = &DialogStandIn::Proc;
  windowClass.hInstance = ::GetModuleHandleA(nullptr);
  windowClass.lpszClassName = kClassName;
  ::RegisterClassA(&windowClass);
  m_hWnd = ::CreateWindowA(kClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ::SetWindowLongPtrA(m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  ::SetEvent(ready);
  MSG message;
  while (::GetMessageA(&message, nullptr, 0, 0) > 0) ::DispatchMessageA(&message);
}

LRESULT CALLBACK DialogStandIn::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Null for the messages that arrive during CreateWindowA, before Loop stores the pointer; those
  // take the default handling.
  auto* self = reinterpret_cast<DialogStandIn*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
  if (self != nullptr) {
    switch (message) {
      case kMsgUpdate:
        self->Record(wParam, lParam);
        return 0;
      case kMsgDrain:
        ::SetEvent(self->m_drained);
        return 0;
      case WM_CLOSE:
        ::DestroyWindow(window);
        return 0;
      case WM_DESTROY:
        ::PostQuitMessage(0);
        return 0;
      default:
        break;
    }
  }
  return ::DefWindowProcA(window, message, wParam, lParam);
}

void DialogStandIn::Record(WPARAM wParam, LPARAM lParam) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // The file name is copied before GoAhead, while the job still waits on (1, index) and has not
    // moved on.
    m_messages.push_back({wParam, lParam, wParam == 1 ? m_worker.m_currentFileName : std::string()});
  }
  if (IsHandshake(wParam, lParam)) m_worker.GoAhead();
}

std::vector<WorkerMessage> DialogStandIn::Messages() {
  // Posts from one thread arrive in order: once this one is handled, so are the earlier ones.
  ::PostMessageA(m_hWnd, kMsgDrain, 0, 0);
  ::WaitForSingleObject(m_drained, kBoundedWait);
  std::lock_guard<std::mutex> guard(m_lock);
  return m_messages;
}

std::string Describe(const std::vector<WorkerMessage>& messages) {
  std::string text;
  for (const WorkerMessage& message : messages) {
    if (!text.empty()) text += " ";
    text += "(" + std::to_string(message.wParam) + ", " + std::to_string(message.lParam) + ")";
  }
  return text.empty() ? "none" : text;
}
