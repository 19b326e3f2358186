// What the process holds: busy heap blocks on all its heaps and open kernel handles. Compared
// before and after a variant to find leaks.
#pragma once
#include <cstddef>

struct ProcessUsage {
  size_t heapBlocks = 0;
  size_t heapBytes = 0;
  size_t handles = 0;

  bool operator==(const ProcessUsage& other) const {
    return heapBlocks == other.heapBlocks && heapBytes == other.heapBytes && handles == other.handles;
  }
  bool operator!=(const ProcessUsage& other) const { return !(*this == other); }
};

// Allocates nothing on the heaps it counts. Waits while a helper thread is in a usage quiet zone.
ProcessUsage MeasureProcessUsage();

// Held by a helper thread of the test (the box watcher) while it makes short-lived allocations
// of its own, so that a measurement never counts them.
class UsageQuietZone {
 public:
  UsageQuietZone();
  ~UsageQuietZone();
  UsageQuietZone(const UsageQuietZone&) = delete;
  UsageQuietZone& operator=(const UsageQuietZone&) = delete;
};
