// Holds the threads of another process, all but one, and lets them run only when told: the
// dialog driver's slow motion, in which the updater's job moves by short slices while its
// dialog's thread, never held, goes on showing where the job is.
#pragma once
#include <windows.h>

#include <map>
#include <set>

#include "framework/handles.h"

class ThreadHold {
 public:
  explicit ThreadHold(DWORD processId) : m_processId(processId) {}
  ~ThreadHold() { Release(); }
  ThreadHold(const ThreadHold&) = delete;
  ThreadHold& operator=(const ThreadHold&) = delete;

  // Suspends every thread of the process but kept, those started since the last call too, and
  // returns once each has really stopped (a suspension takes effect some time after the call),
  // or after a bound on a thread that does not.
  void HoldAllBut(DWORD keptThreadId);
  // Lets every held thread run again.
  void Release();
  bool IsHolding() const { return m_holding; }

 private:
  DWORD m_processId;
  std::map<DWORD, CHandle> m_threads;  // by id: every thread held once, kept for the next hold
  std::set<DWORD> m_unawaited;         // threads that did not stop in time once: no longer waited for
  bool m_holding = false;
};
