#include "tests/campaign/process_usage.h"

#include <windows.h>

namespace {

// Made before main and never destroyed, so that it outlives every thread that enters it.
CRITICAL_SECTION* QuietSection() {
  static CRITICAL_SECTION* section = [] {
    static CRITICAL_SECTION storage;
    ::InitializeCriticalSection(&storage);
    return &storage;
  }();
  return section;
}

// Wine answers GetProcessHandleCount with 0, and asking it for the system's handle table while
// other processes start and exit brings its server down; so this process's handle values are
// tried one by one. Both systems hand out the lowest free value, so the open ones are dense and
// the table ends where a run of free values begins. A variant holds far fewer than the run's
// length at once, so a handle it leaves open always lies before that run.
size_t CountOwnHandles() {
  constexpr int kFreeRunAtTheEnd = 64;
  size_t count = 0;
  int free = 0;
  for (ULONG_PTR value = 4; free < kFreeRunAtTheEnd; value += 4) {
    DWORD flags = 0;
    if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
      ++count;
      free = 0;
    } else {
      ++free;
    }
  }
  return count;
}

void AddHeap(HANDLE heap, ProcessUsage& usage) {
  if (!::HeapLock(heap)) return;
  PROCESS_HEAP_ENTRY entry = {};
  while (::HeapWalk(heap, &entry)) {
    if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) == 0) continue;
    ++usage.heapBlocks;
    usage.heapBytes += entry.cbData;
  }
  ::HeapUnlock(heap);
}

}  // namespace

UsageQuietZone::UsageQuietZone() { ::EnterCriticalSection(QuietSection()); }

UsageQuietZone::~UsageQuietZone() { ::LeaveCriticalSection(QuietSection()); }

ProcessUsage MeasureProcessUsage() {
  const UsageQuietZone quiet;
  ProcessUsage usage;
  HANDLE heaps[64];
  const DWORD count = ::GetProcessHeaps(64, heaps);
  for (DWORD i = 0; i < count && i < 64; ++i) AddHeap(heaps[i], usage);
  usage.handles = CountOwnHandles();
  return usage;
}
