/*
 * Feeds argument lists to CWinApp::ParseArguments and checks which argument
 * CUpdaterCommandLineInfo keeps: the last one that is not a switch starting with a slash or a
 * dash, or an empty text if there is none.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/command_line_info.h"
#include "framework/app.h"

namespace {

struct CommandLineCase {
  std::vector<const char*> arguments;  // after the program's name
  const char* followUpCommand;
};

void PrintTo(const CommandLineCase& c, std::ostream* out) {
  for (const char* argument : c.arguments) *out << '[' << argument << ']';
}

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, LastPlainArgumentBecomesTheFollowUpCommand) {
  // The program's name comes first, as in a real run, and must be skipped: the case without
  // arguments passes just this entry and expects "".
  std::vector<char*> argv = {const_cast<char*>("updater.exe")};
  for (const char* argument : GetParam().arguments) argv.push_back(const_cast<char*>(argument));
  CUpdaterCommandLineInfo info;
  CWinApp::ParseArguments(info, static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(info.m_lastPlainArgument, GetParam().followUpCommand);
}

// In the fifth case the switches follow run.exe and must leave it in place.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    ::testing::Values(CommandLineCase{{}, ""}, CommandLineCase{{"first.exe", "second.exe"}, "second.exe"},
                      CommandLineCase{{"/x"}, ""}, CommandLineCase{{"-x"}, ""},
                      CommandLineCase{{"run.exe", "/x", "-y"}, "run.exe"},
                      CommandLineCase{{"C:\\Program Files\\Game\\run.exe"}, "C:\\Program Files\\Game\\run.exe"}));

}  // namespace
