#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/error_codes.h"
#include "diff/patcher.h"
#include "tests/diff/progress_recorder.h"
#include "tests/support/diff_builder.h"
#include "tests/support/temp_folder.h"

namespace {

// The drive the fixture mounted, and its size, from the test's command line environment.
struct SmallDrive {
  std::string root;
  ULONGLONG bytes = 0;
};

SmallDrive FindSmallDrive() {
  SmallDrive drive;
  const char* letter = std::getenv("UPDATER_SMALL_DRIVE");
  const char* bytes = std::getenv("UPDATER_SMALL_DRIVE_BYTES");
  if (letter == nullptr || bytes == nullptr) return drive;
  drive.root = std::string(letter) + ":\\";
  drive.bytes = std::strtoull(bytes, nullptr, 10);
  return drive;
}

ULONGLONG FreeBytes(const std::string& folder) {
  ULARGE_INTEGER free = {};
  if (!::GetDiskFreeSpaceExA(folder.c_str(), &free, nullptr, nullptr)) return 0;
  return free.QuadPart;
}

// The work folder on the small drive; the target and the difference file on the ordinary one.
class SmallDriveTest : public ::testing::TestWithParam<ULONGLONG> {
 protected:
  void SetUp() override {
    m_drive = FindSmallDrive();
    if (m_drive.root.empty() || ::GetDriveTypeA(m_drive.root.c_str()) == DRIVE_NO_ROOT_DIR) {
      GTEST_SKIP() << "no drive " << m_drive.root << ": its fixture mounts a tmpfs, which needs root or sudo";
    }
    m_work = m_drive.root + "work" + std::to_string(::GetCurrentProcessId()) + "\\";
    ASSERT_TRUE(::CreateDirectoryA(m_work.c_str(), nullptr));
    m_run.m_workFolder = m_work;
  }
  void TearDown() override {
    if (m_work.empty()) return;
    ::DeleteFileA((m_work + "orbatmp.bin").c_str());
    ::RemoveDirectoryA(m_work.c_str());
  }

  SmallDrive m_drive;
  std::string m_work;
  CRunContext m_run;
  TempFolder m_folder;
};

TEST_P(SmallDriveTest, NeedsStrictlyMoreFreeBytesThanTheNewSize) {
  const ULONGLONG free = FreeBytes(m_work);
  ASSERT_EQ(free, m_drive.bytes) << "the drive is not the empty one the fixture mounted";

  // The new form is the old one with its first byte changed; its size is free bytes minus the
  // parameter.
  const ULONGLONG newSize = free - GetParam();
  const ByteVector oldForm = PatternBytes(static_cast<size_t>(newSize), 5);
  ByteVector newForm = oldForm;
  newForm[0] ^= 0xFF;
  DiffBuilder builder("data.bin", oldForm, newForm);
  builder.Literal({newForm[0]}).Copy(1, static_cast<uint32_t>(newSize - 1)).End();
  const std::string target = m_folder / "data.bin";
  const std::string difference = m_folder / "orbatmp.dat";
  ASSERT_TRUE(WriteFileBytes(target, oldForm));
  ASSERT_TRUE(builder.Write(difference));

  ProgressRecorder recorder;
  const int result =
      ApplyDifference(target.c_str(), difference.c_str(), m_run, recorder.Window(), ProgressRecorder::kMessage);
  if (GetParam() == 0) {
    EXPECT_EQ(result, code::kDiskSpace);
    EXPECT_EQ(ReadFileBytes(target), oldForm);
    EXPECT_EQ(recorder.Posts(), std::vector<LPARAM>{10});
  } else {
    EXPECT_EQ(result, code::kOk);
    EXPECT_EQ(ReadFileBytes(target), newForm);
  }
  EXPECT_FALSE(FileExists(m_work + "orbatmp.bin"));
}

// Free bytes equal to the new size, and one more than it.
INSTANTIATE_TEST_SUITE_P(Margins, SmallDriveTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<ULONGLONG>& info) {
                           return info.param == 0 ? std::string("EqualGives700") : std::string("OneMorePasses");
                         });

}  // namespace
