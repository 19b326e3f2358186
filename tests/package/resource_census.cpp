#include "tests/package/resource_census.h"

#include <vector>

namespace {

// Wine answers GetProcessHandleCount with 0, and asking it for the system's handle table while
// other processes come and go brings its server down; so the handle values of this process are
// tried one by one. They are handed out from the lowest free one, so the table ends with a long
// run of free values.
DWORD CountOwnHandles() {
  constexpr int kFreeRunAtTheEnd = 1024;
  DWORD count = 0;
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

}  // namespace

ResourceCensus ResourceCensus::Take() {
  ResourceCensus census;
  census.handles = CountOwnHandles();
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
