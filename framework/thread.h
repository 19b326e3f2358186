// CWinThread and AfxBeginThread: a worker thread running a plain thread function.
#pragma once
#include <windows.h>

#include <memory>

using AFX_THREADPROC = UINT(__cdecl*)(LPVOID);

class CWinThread {
 public:
  explicit CWinThread(HANDLE thread) : m_hThread(thread) {}
  ~CWinThread() { ::CloseHandle(m_hThread); }
  CWinThread(const CWinThread&) = delete;
  CWinThread& operator=(const CWinThread&) = delete;

  HANDLE Handle() const { return m_hThread; }

 private:
  HANDLE m_hThread;
};

// Starts proc(param) on a new thread; null when no thread could be created.
std::unique_ptr<CWinThread> AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority = THREAD_PRIORITY_NORMAL,
                                           UINT stackSize = 0, DWORD createFlags = 0,
                                           LPSECURITY_ATTRIBUTES security = nullptr);
