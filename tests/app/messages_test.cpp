#include <gtest/gtest.h>

#include <windows.h>

#include <climits>
#include <string>

#include "app/messages.h"
#include "app/updater_app.h"
#include "common/resource_ids.h"
#include "framework/string_table.h"

namespace {

struct MappingCase {
  int code;
  // 0 stands for no catalogue text at all; in the table only code 0 has it, while unknown codes
  // get 1000.
  unsigned id;
};

void PrintTo(const MappingCase& c, std::ostream* out) { *out << "code " << c.code << " -> " << c.id; }

class MessageIdTest : public ::testing::TestWithParam<MappingCase> {};

TEST_P(MessageIdTest, CodeMapsToItsCatalogueText) { EXPECT_EQ(MessageIdForCode(GetParam().code), GetParam().id); }

// Both sides of every range edge, and codes that fall between the ranges.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, MessageIdTest,
    ::testing::Values(MappingCase{0, 0}, MappingCase{1, 1100}, MappingCase{2, 1000}, MappingCase{99, 1000},
                      MappingCase{100, 1105}, MappingCase{106, 1105}, MappingCase{107, 1000}, MappingCase{199, 1000},
                      MappingCase{200, 1000}, MappingCase{208, 1000}, MappingCase{209, 1101}, MappingCase{210, 1000},
                      MappingCase{299, 1000}, MappingCase{300, 1102}, MappingCase{305, 1102}, MappingCase{308, 1102},
                      MappingCase{310, 1102}, MappingCase{311, 1000}, MappingCase{399, 1000}, MappingCase{400, 1102},
                      MappingCase{408, 1102}, MappingCase{420, 1102}, MappingCase{421, 1000}, MappingCase{499, 1000},
                      MappingCase{500, 1103}, MappingCase{510, 1103}, MappingCase{511, 1000}, MappingCase{599, 1000},
                      MappingCase{600, 3000}, MappingCase{601, 1101}, MappingCase{602, 1101}, MappingCase{603, 1104},
                      MappingCase{604, 3000}, MappingCase{605, 1000}, MappingCase{699, 1000}, MappingCase{700, 1106},
                      MappingCase{701, 1000}, MappingCase{-1, 1000}, MappingCase{-305, 1000},
                      MappingCase{INT_MIN, 1000}, MappingCase{INT_MAX, 1000}));

// Sets the application object's last operating-system error for one test, then puts it back.
class LastOsError {
 public:
  explicit LastOsError(DWORD error) : m_saved(GetUpdaterApp().m_run.m_lastOsError) {
    GetUpdaterApp().m_run.m_lastOsError = error;
  }
  ~LastOsError() { GetUpdaterApp().m_run.m_lastOsError = m_saved; }

 private:
  DWORD m_saved;
};

struct FormatCase {
  int code;
  DWORD lastError;
  const char* numbers;  // what follows the text
};

void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.code << " with error " << c.lastError; }

class MessageTextTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(MessageTextTest, TextIsFollowedByCodeAndLastOsError) {
  LastOsError error(GetParam().lastError);
  const unsigned id = MessageIdForCode(GetParam().code);
  // Id 0 has no string to load, so code 0 with error 5 must give exactly "(0:5)".
  const std::string text = id != 0 ? LoadStringById(id) : std::string();
  if (id != 0) {
    // An empty catalogue string would leave only the numbers to compare, and a missing text could
    // go unnoticed.
    ASSERT_FALSE(text.empty()) << "id " << id;
  }
  EXPECT_EQ(MessageText(GetParam().code), text + GetParam().numbers);
}

INSTANTIATE_TEST_SUITE_P(Formats, MessageTextTest,
                         ::testing::Values(FormatCase{305, 5, "(305:5)"}, FormatCase{1, 0, "(1:0)"},
                                           FormatCase{1, 183, "(1:183)"}, FormatCase{0, 5, "(0:5)"},
                                           FormatCase{-7, 2, "(-7:2)"}, FormatCase{INT_MIN, 1, "(-2147483648:1)"},
                                           FormatCase{506, 0xFFFFFFFFu, "(506:4294967295)"},
                                           FormatCase{700, 0x80070070u, "(700:2147942512)"}));

TEST(MessageText, TakesTheLastOsErrorAtTheMomentItIsBuilt) {
  LastOsError error(5);
  const std::string first = MessageText(305);
  GetUpdaterApp().m_run.m_lastOsError = 32;
  const std::string second = MessageText(305);
  EXPECT_EQ(first.substr(first.size() - 7), "(305:5)");
  EXPECT_EQ(second.substr(second.size() - 8), "(305:32)");
}

}  // namespace
