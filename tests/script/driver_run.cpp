/*
 * Runs a worker's job while the calling thread pumps the messages the job posts to a message-only
 * window. The window procedure finds its object through the window's user data, records each
 * update message and answers the handshakes. A job that waits for a go-ahead can therefore move on
 * only while Run is pumping.
 */
#include "tests/script/driver_run.h"

#include <cstdio>
#include <cstdlib>

#include "common/worker_protocol.h"

namespace {

constexpr const char* kClassName = "DriverRunWindow";

// Progress is a handshake just at its end: "2 40" is recorded without an answer, "2 100" gets a
// go-ahead.
bool IsHandshake(WPARAM wParam, LPARAM lParam) {
  return wParam == 0 || wParam == 1 || wParam == 3 || wParam == 4 || (wParam == 2 && lParam == 100);
}

}  // namespace

DriverRun::DriverRun() {
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = &DriverRun::Proc;
  windowClass.hInstance = ::GetModuleHandleA(nullptr);
  windowClass.lpszClassName = kClassName;
  ::RegisterClassA(&windowClass);
  m_hWnd = ::CreateWindowA(kClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ::SetWindowLongPtrA(m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

DriverRun::~DriverRun() {
  if (::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
}

void DriverRun::Run(CWorker& worker, DWORD timeout) {
  m_worker = &worker;
  worker.SetTarget(m_hWnd, kMsgUpdate);
  if (!worker.Start()) {
    std::fprintf(stderr, "DriverRun: the job could not be started\n");
    std::_Exit(3);
  }
  const DWORD start = ::GetTickCount();
  while (!worker.WaitForJob(0)) {
    // The unsigned subtraction gives the right elapsed time even when the tick count wraps past
    // zero.
    if (::GetTickCount() - start > timeout) {
      // A job stuck in a wait would hang the test; its worker must not be freed under it.
      std::fprintf(stderr, "DriverRun: the job did not end within %lu ms\n", timeout);
      std::fflush(stderr);
      std::_Exit(3);
    }
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    Pump();
  }
  Pump();  // the job's last posts arrived before its thread ended
  m_worker = nullptr;
}

void DriverRun::Pump() {
  MSG message;
  while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&message);
}

LRESULT CALLBACK DriverRun::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<DriverRun*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
  if (self == nullptr || message != kMsgUpdate) return ::DefWindowProcA(window, message, wParam, lParam);
  self->m_received.push_back(std::to_string(wParam) + " " + std::to_string(lParam));
  // Outside Run the pointer is null: a message dispatched then is still recorded but gets no
  // go-ahead.
  if (self->m_worker != nullptr && IsHandshake(wParam, lParam)) {
    if (self->m_beforeGoAhead) self->m_beforeGoAhead(wParam, lParam);
    self->m_worker->GoAhead();
  }
  return 0;
}
