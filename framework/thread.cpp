// Thread start through the C run-time, so that the run-time's per-thread state is set up.
#include "framework/thread.h"

#include <process.h>

namespace {

struct ThreadStart {
  AFX_THREADPROC proc;
  LPVOID param;
};

unsigned __stdcall ThreadEntry(void* raw) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
  return start->proc(start->param);
}

}  // namespace

std::unique_ptr<CWinThread> AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority, UINT stackSize,
                                           DWORD createFlags, LPSECURITY_ATTRIBUTES security) {
  auto start = std::make_unique<ThreadStart>(ThreadStart{proc, param});
  const uintptr_t handle =
      _beginthreadex(security, stackSize, ThreadEntry, start.get(), createFlags | CREATE_SUSPENDED, nullptr);
  if (handle == 0) return nullptr;
  start.release();  // the thread owns it now
  auto thread = std::make_unique<CWinThread>(reinterpret_cast<HANDLE>(handle));
  ::SetThreadPriority(thread->Handle(), priority);
  if ((createFlags & CREATE_SUSPENDED) == 0) ::ResumeThread(thread->Handle());
  return thread;
}
