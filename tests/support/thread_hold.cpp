#include "tests/support/thread_hold.h"

#include <tlhelp32.h>

#include <vector>

namespace {

std::vector<DWORD> ThreadsOf(DWORD processId) {
  std::vector<DWORD> threads;
  CHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snapshot.IsValid()) return threads;
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Thread32First(snapshot.Get(), &entry); more; more = ::Thread32Next(snapshot.Get(), &entry)) {
    if (entry.th32OwnerProcessID == processId) threads.push_back(entry.th32ThreadID);
  }
  return threads;
}

bool Suspend(HANDLE thread) { return ::SuspendThread(thread) != static_cast<DWORD>(-1); }

// Reading a suspended thread's registers waits until it has really stopped.
void AwaitStop(HANDLE thread) {
  CONTEXT context = {};
  context.ContextFlags = CONTEXT_CONTROL;
  ::GetThreadContext(thread, &context);
}

}  // namespace

void ThreadHold::HoldAllBut(DWORD keptThreadId) {
  std::vector<HANDLE> stopping;
  // The threads known from before first, at once: a snapshot of the system's threads takes
  // long enough on a busy machine to be a slice of its own.
  if (!m_holding) {
    for (auto known = m_threads.begin(); known != m_threads.end();) {
      if (known->first == keptThreadId || !Suspend(known->second.Get())) {
        known = m_threads.erase(known);  // ended, or now the kept one
        continue;
      }
      stopping.push_back(known->second.Get());
      ++known;
    }
    m_holding = true;
  }
  for (DWORD id : ThreadsOf(m_processId)) {
    if (id == keptThreadId || m_threads.count(id) != 0) continue;
    CHandle thread(::OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, id));
    if (!thread.IsValid() || !Suspend(thread.Get())) continue;
    stopping.push_back(thread.Get());
    m_threads.emplace(id, std::move(thread));
  }
  for (HANDLE thread : stopping) AwaitStop(thread);
}

void ThreadHold::Release() {
  if (!m_holding) return;
  for (const auto& known : m_threads) ::ResumeThread(known.second.Get());
  m_holding = false;
}
