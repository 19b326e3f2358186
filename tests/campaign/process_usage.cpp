/*
 * Walks the process's heaps and counts its handles while holding one critical section. Quiet zones
 * hold the same section, so a measurement and a helper's allocations exclude each other.
 */
#include "tests/campaign/process_usage.h"

#include <windows.h>

#include "tests/support/own_handles.h"

namespace {

// Made before main and never destroyed, so that it outlives every thread that enters it.
CRITICAL_SECTION* QuietSection() {
  static CRITICAL_SECTION* section = [] {
    // Static storage keeps the section itself off the heaps being counted.
    static CRITICAL_SECTION storage;
    ::InitializeCriticalSection(&storage);
    return &storage;
  }();
  return section;
}

void AddHeap(HANDLE heap, ProcessUsage& usage) {
  // A heap that cannot be locked adds nothing to the totals.
  if (!::HeapLock(heap)) return;
  PROCESS_HEAP_ENTRY entry = {};
  while (::HeapWalk(heap, &entry)) {
    // The walk also reports free ranges and regions, which are not allocations.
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
