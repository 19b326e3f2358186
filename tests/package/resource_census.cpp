/*
 * Counts the process's handles, then walks each heap it can lock and adds up the blocks in use, so
 * that two censuses can be compared for equality.
 */
#include "tests/package/resource_census.h"

#include <vector>

#include "tests/support/own_handles.h"

ResourceCensus ResourceCensus::Take() {
  ResourceCensus census;
  census.handles = static_cast<DWORD>(CountOwnHandles());
  // The first call only asks for the count; the spare slots leave room for heaps created before
  // the second.
  std::vector<HANDLE> heaps(::GetProcessHeaps(0, nullptr) + 16);
  heaps.resize(::GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data()));
  for (HANDLE heap : heaps) {
    if (!::HeapLock(heap)) continue;
    PROCESS_HEAP_ENTRY entry = {};
    while (::HeapWalk(heap, &entry)) {
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) {
        ++census.heapBlocks;
        census.heapBytes += entry.cbData;
      }
    }
    ::HeapUnlock(heap);
  }
  return census;
}

std::ostream& operator<<(std::ostream& out, const ResourceCensus& census) {
  return out << census.heapBlocks << " heap blocks of " << census.heapBytes << " bytes, " << census.handles
             << " handles";
}
