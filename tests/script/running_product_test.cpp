#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "common/resource_ids.h"
#include "framework/handles.h"
#include "framework/string_table.h"
#include "script/running_product_check.h"
#include "script/update_worker.h"
#include "tests/fixtures/fake_product.h"
#include "tests/script/box_answerer.h"
#include "tests/script/system_call_spy.h"

namespace {

using Strings = std::vector<std::string>;

// The process id and the counter keep mutex names apart between test programs running at once and
// between calls in one program.
std::string UniqueName(const char* hint) {
  static int counter = 0;
  char name[64];
  std::snprintf(name, sizeof name, "RunningProduct_%s_%lu_%d", hint, ::GetCurrentProcessId(), counter++);
  return name;
}

// --- Splitting the list -----------------------------------------------------------------------

struct SplitCase {
  std::string list;
  Strings names;
};

// GoogleTest calls this to print the parameter in its messages.
void PrintTo(const SplitCase& c, std::ostream* out) { *out << '[' << c.list << ']'; }

class SplitMutexListTest : public ::testing::TestWithParam<SplitCase> {};

// Empty parts are dropped wherever they stand, so "A::B:" gives just A and B and ":::" gives
// nothing.
TEST_P(SplitMutexListTest, NamesComeInOrderWithoutEmptyOnes) {
  EXPECT_EQ(SplitMutexList(GetParam().list), GetParam().names);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitMutexListTest,
    ::testing::Values(SplitCase{"A::B:", {"A", "B"}}, SplitCase{"", {}}, SplitCase{":::", {}}, SplitCase{"A", {"A"}},
                      SplitCase{":A", {"A"}},
                      SplitCase{"Global\\Tarvo:Local\\Tarvo", {"Global\\Tarvo", "Local\\Tarvo"}},
                      // Katakana "so" (83 5C) and "ma" (83 7D) in code page 932: whole characters stay.
                      SplitCase{"\x83\x5C:\x83\x7D\x83\x5C", {"\x83\x5C", "\x83\x7D\x83\x5C"}}));

// --- A clock of the test's own ----------------------------------------------------------------

// Ticks advance only by the check's sleeps; at releaseAt the held mutex is closed.
struct FakeClock {
  static std::atomic<DWORD> now;
  static std::vector<DWORD> sleeps;
  static DWORD releaseAt;
  static HANDLE held;
  static bool released;

  // Static because WaitClock takes plain function pointers, which cannot carry an object.
  static DWORD WINAPI Tick() { return now; }
  static void WINAPI Sleep(DWORD milliseconds) {
    sleeps.push_back(milliseconds);
    now += milliseconds;
    // The unsigned difference stays right when the tick count wraps; a result in the upper half
    // means that the time has not come yet. With a release at 12200, tick 12000 gives 0xFFFFFF38
    // and the mutex stays, while tick 12500 gives 300 and it is closed.
    if (!released && held != nullptr && now - releaseAt < 0x80000000u) {
      ::CloseHandle(held);
      released = true;
    }
  }
  static void Start(DWORD start, HANDLE mutex, DWORD releaseAfter) {
    now = start;
    sleeps.clear();
    held = mutex;
    released = false;
    releaseAt = start + releaseAfter;
  }
};
std::atomic<DWORD> FakeClock::now{0};
std::vector<DWORD> FakeClock::sleeps;
DWORD FakeClock::releaseAt = 0;
HANDLE FakeClock::held = nullptr;
bool FakeClock::released = false;

constexpr WaitClock kFakeClock = {&FakeClock::Tick, &FakeClock::Sleep};
// The longest delay that the half-range comparison can still place in the future. With 0xFFFFFFFF
// the first sleep of 500 would give a difference of 501, and the mutex would be closed at once.
constexpr DWORD kNever = 0x7FFFFFFF;

TEST(RunningProductTest, EmptyListPassesWithoutAPause) {
  for (const char* list : {"", ":", "::"}) {
    CRunContext run;
    CUpdateWorker worker{run, nullptr};
    worker.m_settings.mutexList = list;
    FakeClock::Start(1000, nullptr, kNever);
    SystemCallSpy spy;
    EXPECT_EQ(CheckRunningProduct(worker, kFakeClock), code::kOk) << list;
    EXPECT_TRUE(FakeClock::sleeps.empty()) << list;
    EXPECT_TRUE(spy.OpenedMutexNames().empty()) << list;
  }
}

TEST(RunningProductTest, EachNameIsTriedInOrderAfterAPause) {
  const std::string a = UniqueName("A");
  const std::string b = UniqueName("B");
  CRunContext run;
  CUpdateWorker worker{run, nullptr};
  worker.m_settings.mutexList = a + "::" + b + ":";
  FakeClock::Start(1000, nullptr, kNever);
  SystemCallSpy spy;
  EXPECT_EQ(CheckRunningProduct(worker, kFakeClock), code::kOk);
  EXPECT_EQ(spy.OpenedMutexNames(), (Strings{a, b}));
  EXPECT_EQ(FakeClock::sleeps, (std::vector<DWORD>{500, 500}));
  EXPECT_EQ(worker.m_settings.mutexList, a + "::" + b + ":") << "the worker's list was changed";
}

struct WaitCase {
  const char* name;
  DWORD start;         // the tick count when the check begins
  DWORD releaseAfter;  // when the product ends, from the start
  std::vector<int> answers;
  std::vector<DWORD> questionsAt;  // ticks from the start
  int code;
  DWORD endsAt;  // tick from the start when the check returned
};

void PrintTo(const WaitCase& c, std::ostream* out) { *out << c.name; }

class RunningProductWaitTest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(RunningProductWaitTest, QuestionComesAfterMoreThanTenSecondsOfWaiting) {
  const WaitCase& c = GetParam();
  CRunContext run;
  CUpdateWorker worker{run, nullptr};
  worker.m_settings.mutexList = UniqueName("Held");
  HANDLE mutex = ::CreateMutexA(nullptr, TRUE, worker.m_settings.mutexList.c_str());
  ASSERT_NE(mutex, nullptr);
  FakeClock::Start(c.start, mutex, c.releaseAfter);

  BoxAnswerer answerer(c.answers);
  SystemCallSpy spy;
  spy.SetBoxClock(&FakeClock::Tick);  // the clock stands still while a question is open
  const int result = CheckRunningProduct(worker, kFakeClock);
  if (!FakeClock::released) ::CloseHandle(mutex);

  std::vector<DWORD> questionsAt;
  for (const ShownBox& box : spy.Boxes()) questionsAt.push_back(box.tick - c.start);
  EXPECT_EQ(result, c.code);
  EXPECT_EQ(questionsAt, c.questionsAt);
  EXPECT_EQ(FakeClock::now - c.start, c.endsAt);
  const std::string question = LoadStringById(IDS_WAIT_QUESTION);
  const std::string caption = LoadStringById(IDS_CAPTION_CONFIRM);
  ASSERT_FALSE(question.empty());
  ASSERT_TRUE(answerer.WaitForBoxes(c.questionsAt.size(), 2000));
  for (const SeenBox& box : answerer.Seen()) {
    EXPECT_EQ(box.text, question);
    EXPECT_EQ(box.caption, caption);
  }
  for (const ShownBox& box : spy.Boxes()) {
    EXPECT_EQ(box.owner, nullptr);
    EXPECT_EQ(box.type, static_cast<UINT>(MB_YESNO));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunningProductWaitTest,
    ::testing::Values(
        // Polls at 500, 1000, ...: at 10000 the wait is not yet more than 10 s.
        WaitCase{"No ends the check", 5000, kNever, {IDNO}, {10500}, code::kCancelled, 10500},
        WaitCase{
            "Yes starts a new waiting period", 5000, kNever, {IDYES, IDNO}, {10500, 21000}, code::kCancelled, 21000},
        WaitCase{"product ends after Yes", 5000, 25000, {IDYES, IDYES}, {10500, 21000}, code::kOk, 25000},
        WaitCase{"product ends before ten seconds", 5000, 7200, {}, {}, code::kOk, 7500},
        // The tick count wraps 2 s into the wait; the difference is still taken right.
        WaitCase{"tick count wraps", 0xFFFFF830, kNever, {IDNO}, {10500}, code::kCancelled, 10500}));

// --- In real time, against the fake product ---------------------------------------------------

TEST(RunningProductRealTimeTest, ProductHoldingItsMutexFor25SecondsIsAskedAboutTwiceThenPasses) {
  const std::string name = UniqueName("Product");
  RunningFakeProduct product({name}, 25000);
  ASSERT_TRUE(product.WaitUntilHolding());
  CRunContext run;
  CUpdateWorker worker{run, nullptr};
  worker.m_settings.mutexList = name;
  BoxAnswerer answerer({IDYES, IDYES, IDYES});
  SystemCallSpy spy;
  const DWORD start = ::GetTickCount();
  EXPECT_EQ(CheckRunningProduct(worker), code::kOk);
  const ULONGLONG returned = SystemTimeNow();
  ASSERT_TRUE(product.WaitForEnd(0)) << "the check passed while the product still ran";
  // A question is due once the product has been seen for more than 10 s since the start or the last Yes.
  const std::vector<ShownBox> boxes = spy.Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_GT(boxes[0].tick - start, 10000u);
  EXPECT_LT(boxes[0].tick - start, 12000u);
  EXPECT_GT(boxes[1].tick - boxes[0].returned, 10000u);
  EXPECT_LT(boxes[1].tick - boxes[0].returned, 12000u);
  EXPECT_EQ(answerer.Seen().size(), 2u);
  const ULONGLONG afterEnd = (returned - product.EndTime()) / 10000;  // 100 ns units to ms
  EXPECT_LT(afterEnd, 1000u) << "the check polls every 500 ms";
}

}  // namespace
