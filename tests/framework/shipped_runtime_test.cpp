// The shipped programs' runtime: a failed allocation or a container's broken precondition ends
// the work at the recovery point that takes it, and the program where no point takes it.
#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "framework/handles.h"

namespace {

// Milliseconds, the unit WaitForSingleObject takes.
constexpr DWORD kBoundedWait = 30000;
constexpr DWORD kRecovered = 10;
constexpr DWORD kWentToItsEnd = 11;
constexpr DWORD kAborted = 3;

std::string ProbePath() {
  char path[MAX_PATH] = {};
  ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  const std::string self = path;
  // The probe is looked for in the folder of the test's own executable. The + 1 keeps the
  // backslash, and with no backslash in the path npos + 1 wraps to 0, which leaves the bare file
  // name.
  return self.substr(0, self.rfind('\\') + 1) + "shipped_runtime_probe.exe";
}

struct ProbeCase {
  const char* name;
  DWORD exitCode;
};

void PrintTo(const ProbeCase& c, std::ostream* out) { *out << c.name; }

class ShippedRuntimeTest : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ShippedRuntimeTest, FaultEndsWhereItIsTaken) {
  // The quotes keep a folder with spaces in one piece, so that the case's name stays the probe's
  // first argument. The string is not const because CreateProcessA wants a buffer it may write to.
  std::string commandLine = "\"" + ProbePath() + "\" " + GetParam().name;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  ASSERT_TRUE(
      ::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started));
  CHandle thread(started.hThread);
  CHandle process(started.hProcess);
  // A probe still running after the wait ends the test here, since its exit code would read as
  // STILL_ACTIVE and not as a result.
  ASSERT_EQ(::WaitForSingleObject(process.Get(), kBoundedWait), WAIT_OBJECT_0);
  DWORD exitCode = 0;
  ASSERT_TRUE(::GetExitCodeProcess(process.Get(), &exitCode));
  EXPECT_EQ(exitCode, GetParam().exitCode) << "10: recovered, 11: went to its end, 3: aborted";
}

// The two "at" cases raise the same fault and differ only in the kinds their point takes.
INSTANTIATE_TEST_SUITE_P(Cases, ShippedRuntimeTest,
                         ::testing::Values(ProbeCase{"new", kRecovered}, ProbeCase{"nothrow-new", kWentToItsEnd},
                                           ProbeCase{"string-length", kRecovered}, ProbeCase{"at", kRecovered},
                                           ProbeCase{"at-where-only-memory-is-taken", kAborted},
                                           ProbeCase{"new-outside-any-point", kAborted}));

}  // namespace
