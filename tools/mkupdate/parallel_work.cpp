// Workers over an atomic next index; failures kept by index. The workers are the caller and
// threads of a pool kept for the process: a build shares work out a dozen times or more, and
// starting and joining a thread for each task taker cost about a millisecond each time.
#include "parallel_work.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

namespace mkupdate {
namespace {

// Threads that take part in the work of whoever shares some out. The one sharing always works
// too, and waits only for those that joined in: work shared while every thread is busy (work
// shared from within work, say) is done by fewer, never waited for.
class WorkerPool {
 public:
  static WorkerPool& Instance() {
    static WorkerPool pool;
    return pool;
  }

  // Runs work on this thread and on up to helpers threads of the pool; returns once every one
  // that began it has returned.
  void Run(size_t helpers, const std::function<void()>& work) {
    auto shared = std::make_shared<Shared>(work, helpers);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      waiting_.push_back(shared);
      for (size_t idle = idle_; idle < helpers && threads_.size() < kMostThreads; ++idle) {
        threads_.emplace_back([this] { Serve(); });
      }
    }
    wake_.notify_all();
    work();
    std::unique_lock<std::mutex> lock(mutex_);
    shared->places = 0;
    waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), shared), waiting_.end());
    shared->done.wait(lock, [&shared] { return shared->working == 0; });
  }

  ~WorkerPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  struct Shared {
    Shared(const std::function<void()>& w, size_t p) : work(w), places(p) {}
    const std::function<void()>& work;
    size_t places;  // threads that may still join in
    size_t working = 0;
    std::condition_variable done;
  };
  // Enough for work shared from within work on a machine of many cores; more would only wait.
  static constexpr size_t kMostThreads = 256;

  void Serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      ++idle_;
      wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      --idle_;
      if (stopping_) return;
      std::shared_ptr<Shared> shared = waiting_.front();
      if (--shared->places == 0) waiting_.pop_front();
      ++shared->working;
      lock.unlock();
      shared->work();
      lock.lock();
      if (--shared->working == 0) shared->done.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Shared>> waiting_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace

// hardware_concurrency returns 0 when the number of cores cannot be found, which would leave no
// worker.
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
    WorkerPool::Instance().Run(threads - 1, work);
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
