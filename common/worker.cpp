#include "common/worker.h"

void CWorker::Post(WPARAM wParam, LPARAM lParam) const {
  if (m_hWnd != nullptr && ::IsWindow(m_hWnd)) ::PostMessageA(m_hWnd, m_message, wParam, lParam);
}

void CWorker::Handshake(WPARAM wParam, LPARAM lParam) {
  // Reset first, so that a go-ahead left from an earlier handshake cannot release this one.
  m_event.ResetEvent();
  Post(wParam, lParam);
  m_event.Lock(INFINITE);
}

bool CWorker::Start() {
  m_thread = AfxBeginThread(m_job, this, THREAD_PRIORITY_NORMAL, 0, 0, nullptr);
  return m_thread != nullptr;
}
