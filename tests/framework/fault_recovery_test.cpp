// Recovery points met by a raised fault directly: which point takes it, and what the thread is
// left with afterwards.
#include "framework/fault_recovery.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

TEST(FaultRecoveryTest, BodyThatEndsNormallyGivesTrue) {
  bool ran = false;
  EXPECT_TRUE(RunRecoverable(kAnyFault, [&] { ran = true; }));
  EXPECT_TRUE(ran);
}

TEST(FaultRecoveryTest, FaultEndsTheBodyAtItsPoint) {
  std::vector<std::string> steps;
  EXPECT_FALSE(RunRecoverable(kFaultNoMemory, [&] {
    steps.push_back("before");
    RaiseFault(kFaultNoMemory);
    steps.push_back("after");
  }));
  EXPECT_EQ(steps, std::vector<std::string>{"before"});
}

struct NestingCase {
  unsigned innerKinds;
  FaultKind raised;
  bool innerTakesIt;
};

void PrintTo(const NestingCase& c, std::ostream* out) {
  *out << "inner point of kinds " << c.innerKinds << ", fault of kind " << c.raised;
}

class FaultRecoveryNestingTest : public ::testing::TestWithParam<NestingCase> {};

// The innermost point that takes the fault's kind ends the work; one that does not is passed by.
TEST_P(FaultRecoveryNestingTest, InnermostPointOfTheKindTakesIt) {
  const NestingCase& c = GetParam();
  bool innerReturned = false;
  const bool outerResult = RunRecoverable(kAnyFault, [&] {
    EXPECT_FALSE(RunRecoverable(c.innerKinds, [&] { RaiseFault(c.raised); }));
    innerReturned = true;
  });
  EXPECT_EQ(innerReturned, c.innerTakesIt);
  EXPECT_EQ(outerResult, c.innerTakesIt);
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultRecoveryNestingTest,
                         ::testing::Values(NestingCase{kFaultNoMemory, kFaultNoMemory, true},
                                           NestingCase{kAnyFault, kFaultPrecondition, true},
                                           NestingCase{kFaultNoMemory, kFaultPrecondition, false},
                                           NestingCase{kFaultPrecondition, kFaultNoMemory, false}));

// A point left, normally or by a fault, no longer takes faults: the next one goes to the point
// around it.
TEST(FaultRecoveryTest, LeftPointsTakeNoLaterFault) {
  std::vector<std::string> steps;
  const bool outerResult = RunRecoverable(kAnyFault, [&] {
    RunRecoverable(kAnyFault, [] {});
    EXPECT_FALSE(RunRecoverable(kAnyFault, [] { RaiseFault(kFaultNoMemory); }));
    steps.push_back("between");
    RaiseFault(kFaultPrecondition);
    steps.push_back("after");
  });
  EXPECT_FALSE(outerResult);
  EXPECT_EQ(steps, std::vector<std::string>{"between"});
}

// The thread's last error goes through a point unchanged, and a fault keeps the error the
// failing call left, which the code around the point may still record.
TEST(FaultRecoveryTest, LastErrorIsKept) {
  ::SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_TRUE(RunRecoverable(kAnyFault, [] { EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)); }));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(RunRecoverable(kAnyFault, [] {
    ::SetLastError(ERROR_DISK_FULL);
    RaiseFault(kFaultNoMemory);
  }));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
}

DWORD WINAPI RecoverOnOwnPoint(LPVOID result) {
  *static_cast<bool*>(result) = RunRecoverable(kFaultNoMemory, [] { RaiseFault(kFaultNoMemory); });
  return 0;
}

// Each thread has its own chain: a fault on another thread does not reach this thread's point.
TEST(FaultRecoveryTest, PointsBelongToTheirThread) {
  bool otherResult = true;
  const bool ownResult = RunRecoverable(kAnyFault, [&] {
    HANDLE thread = ::CreateThread(nullptr, 0, RecoverOnOwnPoint, &otherResult, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(::WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
    ::CloseHandle(thread);
  });
  EXPECT_TRUE(ownResult);
  EXPECT_FALSE(otherResult);
}

}  // namespace
