#include <gtest/gtest.h>

#include <windows.h>

#include "common/resource_ids.h"
#include "framework/string_table.h"
#include "tests/support/dialog_driver.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wine_paths.h"

namespace {

TEST(SmokeTest, AnUpdaterWithoutPackageReportsAFailedPreparationAndEnds) {
  TempFolder work;
  const std::string updater = work / "update.exe";
  ASSERT_TRUE(::CopyFileA(HostToWindowsPath(UPDATER_EXE).c_str(), updater.c_str(), FALSE));
  DriverOptions options;
  options.executable = updater;
  options.workFolder = work.Path();
  options.answers = {"OK"};
  const DriverResult result = RunUpdater(options);

  ASSERT_TRUE(result.exited);
  EXPECT_FALSE(result.unexpectedWindow);
  const auto messages = LinesStartingWith(result, "message: ");
  // Fatal, because messages[0] below would read past an empty list.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("caption=\""), std::string::npos);
  const auto progress = LinesStartingWith(result, "progress: ");
  ASSERT_FALSE(progress.empty());
  EXPECT_NE(progress.front().find("cancel=on"), std::string::npos) << "extraction layout";
}

}  // namespace
