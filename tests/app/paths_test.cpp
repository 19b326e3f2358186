#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/paths.h"
#include "tests/support/reserved_name_cases.h"

namespace {

struct NameCase {
  const char* name;
  bool safe;
};

// The quotes keep the empty name and inner spaces visible in a failure report.
std::ostream& operator<<(std::ostream& out, const NameCase& nameCase) { return out << '"' << nameCase.name << '"'; }

class SafeRelativeNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(SafeRelativeNameTest, OnlyNamesThatStayBelowTheFolderAreSafe) {
  EXPECT_EQ(IsSafeRelativeName(GetParam().name), GetParam().safe);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SafeRelativeNameTest,
    ::testing::Values(NameCase{"game.dat", true}, NameCase{"data\\game.dat", true}, NameCase{"a\\b\\c.txt", true},
                      NameCase{"..game", true}, NameCase{"nullable.pak", true}, NameCase{"config.ini", true},
                      NameCase{"com10", true}, NameCase{"lpt0.txt", false}, NameCase{"console\\aux1.dat", true},
                      NameCase{"", false}, NameCase{"..\\x", false}, NameCase{"a\\..\\..\\x", false},
                      NameCase{"a/../x", false}, NameCase{"\\x", false}, NameCase{"\\\\server\\share\\x", false},
                      NameCase{"C:\\x", false}, NameCase{"c:x", false}, NameCase{"x:stream", false},
                      NameCase{"a\\\\b", false}, NameCase{". \\x", false},
                      // Devices: Windows opens these whatever folder is in front of them.
                      NameCase{"nul", false}, NameCase{"NUL.txt", false}, NameCase{"auxdata\\nul", false},
                      NameCase{"con", false}, NameCase{"Con.ini", false}, NameCase{"prn", false},
                      NameCase{"aux .dat", false}, NameCase{"com1", false}, NameCase{"COM9.log", false},
                      NameCase{"lpt1", false}, NameCase{"data\\lpt3.bin", false}, NameCase{"conin$", false},
                      NameCase{"CONOUT$", false}, NameCase{"nul.", false}));

// The authoring tool's tests run the same table through its own name check. A name is tried in
// the system code page, as the package carries it; one that the code page cannot hold is left out.
TEST(DeviceNameTest, DeviceNamesAreThoseTheAuthoringToolRefuses) {
  int tried = 0;
  for (const reserved_name_cases::Case& entry : reserved_name_cases::kCases) {
    wchar_t wide[64];
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, entry.name, -1, wide, 64);
    ASSERT_GT(length, 0) << entry.name;
    char ansi[64];
    BOOL lost = FALSE;
    if (::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, ansi, sizeof ansi, nullptr, &lost) <= 0 || lost)
      continue;
    ++tried;
    for (const std::string& name : {std::string(ansi), "data\\" + std::string(ansi)}) {
      EXPECT_EQ(IsSafeRelativeName(name), entry.device == nullptr) << entry.name << " as " << name;
    }
  }
  EXPECT_GT(tried, 0);
}

}  // namespace
