// The worker without a thread or a dialog, for host builds of the jobs: the target runs the job's
// thread function itself, every handshake is answered at once and the posts are kept.
#pragma once
#include <windows.h>

#include <utility>
#include <vector>

using AFX_THREADPROC = UINT(__cdecl*)(LPVOID);

class CWorker {
 public:
  explicit CWorker(AFX_THREADPROC job) : m_job(job) {}
  virtual ~CWorker() = default;
  CWorker(const CWorker&) = delete;
  CWorker& operator=(const CWorker&) = delete;

  void Post(WPARAM wParam, LPARAM lParam) const { m_posts.emplace_back(wParam, lParam); }
  void Handshake(WPARAM wParam, LPARAM lParam) { Post(wParam, lParam); }
  bool IsCancelRequested() const { return false; }
  // Runs the job to its end on the calling thread.
  void RunJob() { m_job(this); }

  HWND m_hWnd = nullptr;
  UINT m_message = 0;
  mutable std::vector<std::pair<WPARAM, LPARAM>> m_posts;

 protected:
  void ClearCancel() {}

 private:
  AFX_THREADPROC m_job;
};
