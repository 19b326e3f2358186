// std::thread workers over an atomic next index; failures kept by index.
#include "parallel_work.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace mkupdate {

unsigned DefaultJobs() { return std::max(1u, std::thread::hardware_concurrency()); }

Status RunInParallel(size_t count, unsigned jobs, const std::function<Status(size_t index)>& task,
                     size_t tasksPerTake) {
  const size_t threads = std::max<size_t>(1, std::min<size_t>(jobs, count));
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex mutex;
  size_t failedIndex = count;
  Status failure;
  // A take once begun is gone through to its end or its own first failure: every index below a
  // failed one is then run, and the lowest failure found. Takes shrink towards the end, so that
  // no thread is left with many tasks while the others have none.
  auto work = [&] {
    while (!failed.load()) {
      const size_t left = count - std::min(count, next.load());
      const size_t take = std::clamp<size_t>(left / (4 * threads), 1, std::max<size_t>(1, tasksPerTake));
      const size_t first = next.fetch_add(take);
      if (first >= count) return;
      for (size_t index = first; index < std::min(count, first + take); ++index) {
        Status status = task(index);
        if (status.ok()) continue;
        std::lock_guard<std::mutex> lock(mutex);
        if (index < failedIndex) {
          failedIndex = index;
          failure = status;
        }
        failed.store(true);
        break;
      }
    }
  };

  if (threads <= 1) {
    work();
  } else {
    std::vector<std::thread> workers;
    for (size_t i = 0; i < threads; ++i) workers.emplace_back(work);
    for (std::thread& worker : workers) worker.join();
  }
  return failure;
}

uint64_t MemoryBudget::Acquire(uint64_t want) {
  uint64_t share = std::min(want, total_);
  std::unique_lock<std::mutex> lock(mutex_);
  released_.wait(lock, [&] { return free_ >= share; });
  free_ -= share;
  return share;
}

void MemoryBudget::Release(uint64_t share) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    free_ += share;
  }
  released_.notify_all();
}

}  // namespace mkupdate
