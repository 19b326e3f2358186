// Work shared out over threads: tasks taken in index order by a fixed number of workers, and a
// memory budget that concurrent tasks draw their shares from.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "status.h"

namespace mkupdate {

// The number of cores, at least 1.
unsigned DefaultJobs();

// Runs task(0) .. task(count - 1) on up to jobs threads (on this one when jobs is 1). After a
// failure no further take of tasks starts; the failure of the lowest index is returned, so that the
// message does not depend on the number of jobs. A thread takes up to tasksPerTake tasks at a
// time: more than one where tasks are small, so that the threads do not queue for the next index.
Status RunInParallel(size_t count, unsigned jobs, const std::function<Status(size_t index)>& task,
                     size_t tasksPerTake = 1);

// Tasks per take for tasks of a few microseconds each.
constexpr size_t kSmallTasksPerTake = 64;

// Bytes of memory that running tasks hold shares of. A share is at most the whole budget, and
// waits until it fits beside the shares already held.
class MemoryBudget {
 public:
  explicit MemoryBudget(uint64_t total) : total_(total), free_(total) {}
  uint64_t total() const { return total_; }
  // Blocks until the share fits; returns the share granted (want, at most the whole budget).
  uint64_t Acquire(uint64_t want);
  void Release(uint64_t share);

 private:
  const uint64_t total_;
  uint64_t free_;
  std::mutex mutex_;
  std::condition_variable released_;
};

// Holds a share for its lifetime.
class MemoryShare {
 public:
  MemoryShare(MemoryBudget& budget, uint64_t want) : budget_(budget), share_(budget.Acquire(want)) {}
  ~MemoryShare() { budget_.Release(share_); }
  MemoryShare(const MemoryShare&) = delete;
  MemoryShare& operator=(const MemoryShare&) = delete;
  uint64_t bytes() const { return share_; }

 private:
  MemoryBudget& budget_;
  uint64_t share_;
};

}  // namespace mkupdate
