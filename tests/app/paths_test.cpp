/*
 * Runs IsSafeRelativeName over a table of names with the expected verdict. Names pass if they stay
 * below the folder they are joined to and have no root, drive or stream prefix, empty part or
 * Windows device name in them.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/paths.h"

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

// The accepted rows include near misses: "..game" only starts with dots, "nullable.pak" and
// "console" only start with a device name, and com10 and lpt0 lie outside the numbers 1 to 9.
INSTANTIATE_TEST_SUITE_P(
    Names, SafeRelativeNameTest,
    ::testing::Values(NameCase{"game.dat", true}, NameCase{"data\\game.dat", true}, NameCase{"a\\b\\c.txt", true},
                      NameCase{"..game", true}, NameCase{"nullable.pak", true}, NameCase{"config.ini", true},
                      NameCase{"com10", true}, NameCase{"lpt0.txt", true}, NameCase{"console\\aux1.dat", true},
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

}  // namespace
