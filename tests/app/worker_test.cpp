/*
 * Drives a worker through its handshake, its posting to a dead or null window and its cancel flag.
 * Posted messages reach a window's procedure only when the thread that made the window dispatches
 * them, so a test has to call Pump before it looks at m_received. m_pastHandshake shows whether
 * the job has got beyond its wait.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <utility>
#include <vector>

#include "common/worker_protocol.h"

namespace {

// A message-only window that records the worker messages it receives.
class RecordingWindow {
 public:
  RecordingWindow() {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = &RecordingWindow::Proc;
    windowClass.hInstance = ::GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "RecordingWindow";
    ::RegisterClassA(&windowClass);
    m_hWnd = ::CreateWindowA("RecordingWindow", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ::SetWindowLongPtrA(m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~RecordingWindow() {
    if (::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
  }

  // Handles messages for the given time.
  void Pump(DWORD milliseconds) {
    // The unsigned difference stays right when the tick count wraps to 0, and the do-while empties
    // the queue at least once, even for 0 milliseconds.
    const DWORD start = ::GetTickCount();
    do {
      MSG message;
      while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&message);
      ::Sleep(1);
    } while (::GetTickCount() - start < milliseconds);
  }

  HWND m_hWnd;
  std::vector<std::pair<WPARAM, LPARAM>> m_received;

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<RecordingWindow*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
    // self is still null for messages sent during creation, since the pointer is stored after
    // CreateWindowA has returned; those go to the default procedure.
    if (self != nullptr && message == kMsgUpdate) {
      self->m_received.emplace_back(wParam, lParam);
      return 0;
    }
    return ::DefWindowProcA(window, message, wParam, lParam);
  }
};

class HandshakeWorker : public CWorker {
 public:
  HandshakeWorker() : CWorker(&Job) {}
  volatile LONG m_pastHandshake = 0;

 private:
  static UINT __cdecl Job(LPVOID param) {
    auto* worker = static_cast<HandshakeWorker*>(param);
    worker->Handshake(1, 7);
    ::InterlockedExchange(&worker->m_pastHandshake, 1);
    worker->Post(5, 0);
    return 0;
  }
};

TEST(WorkerTest, HandshakeResetsTheSignalledEventAndWaitsForTheGoAhead) {
  RecordingWindow window;
  HandshakeWorker worker;  // its event starts signalled
  worker.SetTarget(window.m_hWnd, kMsgUpdate);
  ASSERT_TRUE(worker.Start());

  window.Pump(300);
  ASSERT_EQ(window.m_received.size(), 1u);
  EXPECT_EQ(window.m_received[0], std::make_pair(WPARAM{1}, LPARAM{7}));
  EXPECT_EQ(worker.m_pastHandshake, 0) << "the job went on without a go-ahead";

  worker.GoAhead();
  ASSERT_TRUE(worker.WaitForJob(5000));
  window.Pump(50);
  EXPECT_EQ(worker.m_pastHandshake, 1);
  ASSERT_EQ(window.m_received.size(), 2u);
  EXPECT_EQ(window.m_received[1], std::make_pair(WPARAM{5}, LPARAM{0}));
}

TEST(WorkerTest, PostToAWindowThatHasGoneIsDropped) {
  HWND gone;
  {
    // The inner scope destroys the window, so gone holds a handle that was once valid.
    RecordingWindow window;
    gone = window.m_hWnd;
  }
  HandshakeWorker worker;
  worker.SetTarget(gone, kMsgUpdate);
  worker.Post(2, 50);
  worker.SetTarget(nullptr, kMsgUpdate);
  worker.Post(2, 50);
  MSG message;
  // Without a window filter the peek also sees messages posted to the thread itself, where a
  // PostMessage to a null window would end up.
  EXPECT_FALSE(::PeekMessageA(&message, nullptr, kMsgUpdate, kMsgUpdate, PM_REMOVE));
}

TEST(WorkerTest, CancelIsARequestTheJobReads) {
  HandshakeWorker worker;
  EXPECT_FALSE(worker.IsCancelRequested());
  worker.RequestCancel();
  EXPECT_TRUE(worker.IsCancelRequested());
}

}  // namespace
