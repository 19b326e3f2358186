#include "tests/support/thread_hold.h"

#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <utility>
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

// How long the hold waits for its threads to have stopped; a stop takes microseconds, or some
// milliseconds on a busy machine.
constexpr DWORD kStopWaitMs = 2000;

// Reading a suspended thread's registers waits until it has really stopped. Wine's read waits
// without bound, and a thread caught while it is started or ends may never give its registers:
// the reads are made on a thread of their own, which is left to itself if they take longer than
// kStopWaitMs. Returns the id of the thread that did not give them in time, or 0.
DWORD AwaitStops(const std::vector<std::pair<DWORD, HANDLE>>& threads) {
  if (threads.empty()) return 0;
  struct Reads {
    std::vector<std::pair<DWORD, CHandle>> threads;  // copies, as the reads may outlive the hold
    std::atomic<size_t> done{0};
    CHandle finished{::CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  };
  auto reads = std::make_shared<Reads>();
  for (const auto& [id, thread] : threads) {
    HANDLE copy = nullptr;
    if (::DuplicateHandle(::GetCurrentProcess(), thread, ::GetCurrentProcess(), &copy, 0, FALSE,
                          DUPLICATE_SAME_ACCESS)) {
      reads->threads.emplace_back(id, CHandle(copy));
    }
  }
  if (!reads->finished.IsValid()) return 0;
  std::thread reader([reads] {
    for (const auto& entry : reads->threads) {
      CONTEXT context = {};
      context.ContextFlags = CONTEXT_CONTROL;
      ::GetThreadContext(entry.second.Get(), &context);
      ++reads->done;
    }
    ::SetEvent(reads->finished.Get());
  });
  if (::WaitForSingleObject(reads->finished.Get(), kStopWaitMs) == WAIT_OBJECT_0) {
    reader.join();
    return 0;
  }
  reader.detach();
  const size_t stuck = reads->done.load();
  return stuck < reads->threads.size() ? reads->threads[stuck].first : 0;
}

}  // namespace

void ThreadHold::HoldAllBut(DWORD keptThreadId) {
  std::vector<std::pair<DWORD, HANDLE>> stopping;
  // The threads known from before first, at once: a snapshot of the system's threads takes
  // long enough on a busy machine to be a slice of its own.
  if (!m_holding) {
    for (auto known = m_threads.begin(); known != m_threads.end();) {
      if (known->first == keptThreadId || !Suspend(known->second.Get())) {
        known = m_threads.erase(known);  // ended, or now the kept one
        continue;
      }
      stopping.emplace_back(known->first, known->second.Get());
      ++known;
    }
    m_holding = true;
  }
  for (DWORD id : ThreadsOf(m_processId)) {
    if (id == keptThreadId || m_threads.count(id) != 0) continue;
    CHandle thread(::OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, id));
    if (!thread.IsValid() || !Suspend(thread.Get())) continue;
    stopping.emplace_back(id, thread.Get());
    m_threads.emplace(id, std::move(thread));
  }
  // A thread that once did not stop in time is held from then on without waiting for it: the
  // wait would only end the same way, on every slice.
  stopping.erase(std::remove_if(stopping.begin(), stopping.end(),
                                [this](const auto& entry) { return m_unawaited.count(entry.first) != 0; }),
                 stopping.end());
  if (const DWORD stuck = AwaitStops(stopping); stuck != 0) m_unawaited.insert(stuck);
}

void ThreadHold::Release() {
  if (!m_holding) return;
  for (const auto& known : m_threads) ::ResumeThread(known.second.Get());
  m_holding = false;
}
