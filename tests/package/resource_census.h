// What the process holds at one moment: busy heap blocks over all its heaps, and its handles.
#pragma once
#include <windows.h>

#include <cstddef>
#include <ostream>

struct ResourceCensus {
  size_t heapBlocks = 0;
  size_t heapBytes = 0;
  DWORD handles = 0;

  static ResourceCensus Take();
  bool operator==(const ResourceCensus& other) const {
    return heapBlocks == other.heapBlocks && heapBytes == other.heapBytes && handles == other.handles;
  }
};

std::ostream& operator<<(std::ostream& out, const ResourceCensus& census);
