// std::thread workers over an atomic next index; failures kept by index.
#include "parallel_work.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace mkupdate {

// hardware_concurrency returns 0 when the number of cores cannot be found, which would leave no
// worker.
unsigned DefaultJobs() { return std::max(1u, std::thread::hardware_concurrency()); }

Status RunInParallel(size_t count, unsigned jobs, const std::function<Status(size_t index)>& task) {
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex mutex;
  size_t failedIndex = count;
  Status failure;
  auto work = [&] {
    while (!failed.load()) {
      // Indices are handed out in order, and one that is taken is run even if another task fails
      // meanwhile. When index 5 fails, 0 to 4 have all been taken, so the lowest failure is still
      // recorded.
      size_t index = next.fetch_add(1);
      if (index >= count) return;
      Status status = task(index);
      if (status.ok()) continue;
      std::lock_guard<std::mutex> lock(mutex);
      if (index < failedIndex) {
        failedIndex = index;
        failure = status;
      }
      failed.store(true);
    }
  };
  size_t threads = std::min<size_t>(std::max(1u, jobs), count);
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
  // Without this limit a want above the total could never be met and would wait forever.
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
  // Waiters want shares of different sizes, so waking just one could pick one that still does not
  // fit.
  released_.notify_all();
}

}  // namespace mkupdate
