// Worker base: the job thread's link to the update dialog (posts, handshakes, cancel).
#pragma once
#include <windows.h>

#include <atomic>
#include <memory>

#include "framework/event.h"
#include "framework/thread.h"

class CWorker {
 public:
  // job runs on the worker's thread with the worker as its parameter.
  explicit CWorker(AFX_THREADPROC job) : m_job(job) {}
  virtual ~CWorker() = default;
  CWorker(const CWorker&) = delete;
  CWorker& operator=(const CWorker&) = delete;

  void SetTarget(HWND window, UINT message) {
    m_hWnd = window;
    m_message = message;
  }
  // PostMessageA to the target while it is a window; dropped otherwise.
  void Post(WPARAM wParam, LPARAM lParam) const;
  // Reset the event, post, and wait without limit for the dialog's go-ahead.
  void Handshake(WPARAM wParam, LPARAM lParam);
  void GoAhead() { m_event.SetEvent(); }
  void RequestCancel() { m_cancel.store(1, std::memory_order_relaxed); }
  bool IsCancelRequested() const { return m_cancel.load(std::memory_order_relaxed) != 0; }
  // Starts the job on a thread of its own; false when no thread could be created.
  bool Start();
  // Waits up to timeout ms for the thread function to return; true when it has (or never ran).
  bool WaitForJob(DWORD timeout) const {
    return m_thread == nullptr || ::WaitForSingleObject(m_thread->Handle(), timeout) == WAIT_OBJECT_0;
  }

  HWND m_hWnd = nullptr;
  UINT m_message = 0;

 protected:
  void ClearCancel() { m_cancel.store(0, std::memory_order_relaxed); }

 private:
  AFX_THREADPROC m_job;
  CEvent m_event{TRUE, TRUE};  // manual reset, created signalled
  std::atomic<int> m_cancel{0};
  std::unique_ptr<CWinThread> m_thread;
};
