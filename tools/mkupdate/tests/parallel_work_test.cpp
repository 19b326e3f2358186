// Work shared out over the pool: every task run once, the lowest failure returned whatever the
// jobs and takes, and work shared from within work done without waiting on itself.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "parallel_work.h"

namespace mkupdate {
namespace {

struct Sharing {
  size_t count;
  unsigned jobs;
  size_t tasksPerTake;
};

const Sharing kSharings[] = {
    {0, 4, 1}, {1, 4, 1}, {5, 1, 64}, {5, 15, 64}, {1000, 4, 1}, {1000, 15, 64}, {100000, 15, kSmallTasksPerTake},
};

TEST(ParallelWork, RunsEveryTaskOnce) {
  for (const Sharing& s : kSharings) {
    SCOPED_TRACE(std::to_string(s.count) + " tasks, " + std::to_string(s.jobs) + " jobs, " +
                 std::to_string(s.tasksPerTake) + " per take");
    std::unique_ptr<std::atomic<int>[]> runs(new std::atomic<int>[s.count + 1]());
    Status status = RunInParallel(
        s.count, s.jobs,
        [&runs](size_t i) {
          ++runs[i];
          return Status();
        },
        s.tasksPerTake);
    ASSERT_TRUE(status.ok());
    for (size_t i = 0; i < s.count; ++i) ASSERT_EQ(runs[i].load(), 1) << "task " << i;
  }
}

TEST(ParallelWork, TheLowestFailureIsReturnedAndEveryTaskBelowItRan) {
  for (const Sharing& s : kSharings) {
    if (s.count < 1000) continue;
    SCOPED_TRACE(std::to_string(s.jobs) + " jobs, " + std::to_string(s.tasksPerTake) + " per take");
    std::unique_ptr<std::atomic<int>[]> runs(new std::atomic<int>[s.count]());
    Status status = RunInParallel(
        s.count, s.jobs,
        [&runs](size_t i) {
          ++runs[i];
          return i == 700 || i == 701 || i == 950 ? Status::Fail("task " + std::to_string(i)) : Status();
        },
        s.tasksPerTake);
    EXPECT_EQ(status.message(), "task 700");
    for (size_t i = 0; i < 700; ++i) ASSERT_EQ(runs[i].load(), 1) << "task " << i;
  }
}

// Every thread of the pool busy with work that shares out work of its own: the one sharing does
// what no thread takes, and nothing waits for a thread that is waiting itself.
TEST(ParallelWork, WorkSharedFromWithinWorkIsDone) {
  std::atomic<size_t> inner{0};
  Status status = RunInParallel(64, 15, [&inner](size_t) {
    return RunInParallel(200, 15, [&inner](size_t) {
      ++inner;
      return Status();
    });
  });
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(inner.load(), 64u * 200u);
}

}  // namespace
}  // namespace mkupdate
