// Too little disk space: the work folder on a small drive that cannot hold the new form of a
// patched file. The fixture e2e_small_drive mounts it; without the right to mount, it is skipped.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/e2e/catalogue_texts.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/product_tree.h"

namespace {

constexpr Language kJa = Language::kJapanese;

class DiskSpaceTest : public EndToEndTest {};

TEST_F(DiskSpaceTest, AWorkFolderWithoutRoomForTheNewFormStopsTheUpdate) {
  const char* letter = std::getenv("UPDATER_SMALL_DRIVE");
  ASSERT_NE(letter, nullptr) << "the test program's environment names no drive";
  const std::string root = std::string(letter) + ":\\";
  if (::GetDriveTypeA(root.c_str()) == DRIVE_NO_ROOT_DIR) {
    GTEST_SKIP() << "no drive " << root << ": its fixture mounts a tmpfs, which needs root or sudo";
  }
  const std::string work = root + "work" + std::to_string(::GetCurrentProcessId()) + "\\";
  ASSERT_TRUE(::CreateDirectoryA(work.c_str(), nullptr));
  ASSERT_NO_FATAL_FAILURE(Install("disk_space"));

  DriverOptions options;
  options.answers = {"OK"};
  options.workFolder = work;
  // Unelevated, so that the run works in that TEMP.
  options.unelevated = true;
  const DriverResult result = RunWith(options, true);

  ASSERT_TRUE(result.exited);
  EXPECT_FALSE(result.unexpectedWindow);
  EXPECT_EQ(DialogLines(result), std::vector<std::string>{ErrorDialogLine(kJa, ErrorMessage(kJa, 700, 0))})
      << Transcript(result);
  EXPECT_EQ(TreeDifferences(OldTree(), InstallFolder()), std::vector<std::string>{});
  EXPECT_TRUE(result.childrenDone) << "the self-removal batch did not delete " << ExecutablePath();
  EXPECT_TRUE(::RemoveDirectoryA(work.c_str())) << "the run left something in " << work;
}

}  // namespace
