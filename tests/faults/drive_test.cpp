#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>

#include "common/file_replacement.h"
#include "tests/faults/fault_fixture.h"
#include "tests/fixtures/fake_product.h"
#include "tests/support/diff_builder.h"

namespace {

// The files below folder that have the form of a staged new form.
std::vector<std::string> StagedFiles(const std::string& folder) {
  std::vector<std::string> staged;
  for (const std::string& entry : ListTree(folder)) {
    if (IsStagingName(entry.substr(entry.rfind('\\') + 1))) staged.push_back(entry);
  }
  return staged;
}

Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A drive its fixture made, or an empty root when the machine gave no right to mount one.
std::string FixtureDrive(const char* variable) {
  const char* letter = std::getenv(variable);
  if (letter == nullptr || *letter == '\0') return "";
  const std::string root = std::string(letter) + ":\\";
  return ::GetDriveTypeA(root.c_str()) == DRIVE_NO_ROOT_DIR ? "" : root;
}

// The temporary folder, and with it the work folder, on a drive of 1 MiB: whatever the update writes there beyond that
// fails, and each stage ends with its own code.
class FullDriveTest : public UpdaterFaultTest {
 protected:
  void SetUp() override {
    UpdaterFaultTest::SetUp();
    const std::string drive = FixtureDrive("UPDATER_FULL_DRIVE");
    if (drive.empty()) GTEST_SKIP() << "no small drive: its fixture mounts a tmpfs, which needs root or sudo";
    options.workFolder = drive + "work" + std::to_string(::GetCurrentProcessId()) + "\\";
    // Unelevated, so that the run works in that TEMP.
    options.unelevated = true;
    ASSERT_TRUE(::CreateDirectoryA(options.workFolder.c_str(), nullptr));
  }
  void TearDown() override {
    // Empty once the run has removed its work folder.
    if (!options.workFolder.empty() && options.workFolder != work) ::RemoveDirectoryA(options.workFolder.c_str());
    UpdaterFaultTest::TearDown();
  }
};

// The update script itself does not fit: the extraction cannot write it.
TEST_F(FullDriveTest, AScriptLargerThanTheDriveEndsTheExtractionWith102) {
  ScriptBuilder script = NewScript();
  script.AddFile(script::kOpWrite, "big.dat", PatternBytes(1536 * 1024, 1));
  BuildUpdater(script);
  Run({"OK"});
  ASSERT_TRUE(result.exited) << Transcript();
  EXPECT_TRUE(ShowedCode(102)) << Transcript();
  EXPECT_FALSE(FileExists(install + "big.dat"));
}

// The script fits, in small entries, but its data does not fit a second time: copying the
// record's data to the temporary data file fails.
TEST_F(FullDriveTest, RecordDataThatDoesNotFitBesideTheScriptEndsWith307) {
  ScriptBuilder script = NewScript();
  script.AddFile(script::kOpWrite, "big.dat", PatternBytes(600 * 1024, 2));
  BuildUpdater(script, 60 * 1024);
  Run({"OK"});
  ASSERT_TRUE(result.exited) << Transcript();
  EXPECT_TRUE(ShowedCode(307)) << Transcript();
  EXPECT_FALSE(FileExists(install + "big.dat"));
}

// A patch whose new form is larger than the free space of the work folder's drive is refused
// before anything is rebuilt; the installed file stays as it was.
TEST_F(FullDriveTest, APatchLargerThanTheFreeSpaceEndsWith700AndLeavesTheTarget) {
  const Bytes old = PatternBytes(1536 * 1024, 3);
  ASSERT_TRUE(WriteFileBytes(install + "game.dat", old));
  Bytes fresh = old;
  fresh.push_back('!');
  DiffBuilder difference("game.dat", old, fresh);
  difference.Copy(0, static_cast<uint32_t>(old.size())).Literal(TextBytes("!")).End();
  ScriptBuilder script = NewScript();
  script.AddFile(script::kOpPatch, "game.dat", difference.Build());
  BuildUpdater(script);
  Run({"OK"});
  ASSERT_TRUE(result.exited) << Transcript();
  EXPECT_TRUE(ShowedCode(700)) << Transcript();
  EXPECT_EQ(ReadFileBytes(install + "game.dat"), old);
}

struct FullInstallCase {
  const char* name;
  uint8_t operation;
  bool freedWhileAsked;  // space is freed while the retry question is up, and the answer is Yes
};

std::ostream& operator<<(std::ostream& out, const FullInstallCase& fullCase) { return out << fullCase.name; }

// The product installed on a drive of 2 MiB that fills up in the middle of a record's copy onto
// its target: the target keeps its old form throughout, and once space is freed the same update
// completes, asked again or run again.
class FullInstallDriveTest : public UpdaterFaultTest, public ::testing::WithParamInterface<FullInstallCase> {
 protected:
  void SetUp() override {
    UpdaterFaultTest::SetUp();
    const std::string drive = FixtureDrive("UPDATER_FULL_INSTALL_DRIVE");
    if (drive.empty()) GTEST_SKIP() << "no small install drive: its fixture mounts a tmpfs, which needs root or sudo";
    const std::string tag = std::to_string(::GetCurrentProcessId());
    m_install = drive + "install" + tag + "\\";
    m_filler = drive + "filler" + tag + ".bin";
    ASSERT_TRUE(::CreateDirectoryA(m_install.c_str(), nullptr));
    ASSERT_TRUE(InstallFakeProduct("1.1.0.0", m_install));
    registry.SetInstallFolder(m_install);
  }
  void TearDown() override {
    if (!m_filler.empty()) ::DeleteFileA(m_filler.c_str());
    if (!m_install.empty()) {
      for (const std::string& entry : ListTree(m_install)) ::DeleteFileA((m_install + entry).c_str());
      ::RemoveDirectoryA(m_install.c_str());
    }
    UpdaterFaultTest::TearDown();
  }

  // Fills the drive up to the given free bytes with a file outside the install folder.
  void LeaveFree(ULONGLONG bytes) {
    ULARGE_INTEGER available = {};
    ASSERT_TRUE(::GetDiskFreeSpaceExA(m_install.substr(0, 3).c_str(), &available, nullptr, nullptr));
    ASSERT_GT(available.QuadPart, bytes);
    ASSERT_TRUE(WriteFileBytes(m_filler, Bytes(static_cast<size_t>(available.QuadPart - bytes), 0x46)));
  }

  std::string m_install;
  std::string m_filler;
};

TEST_P(FullInstallDriveTest, TheTargetIsNeverCutShortAndTheUpdateCompletesOnceThereIsSpace) {
  const FullInstallCase& fullCase = GetParam();
  const std::string target = m_install + "data.pak";
  const Bytes old = PatternBytes(200 * 1024, 7);
  const Bytes fresh = PatternBytes(600 * 1024, 8);
  ASSERT_TRUE(WriteFileBytes(target, old));
  ScriptBuilder script = NewScript();
  script.AddFile(script::kOpWrite, "first.txt", TextBytes("first")).AddFile(fullCase.operation, "data.pak", fresh);
  BuildUpdater(script);
  ASSERT_NO_FATAL_FAILURE(LeaveFree(300 * 1024));

  std::vector<Bytes> targetWhileAsked;
  options.beforeAnswer = [&](const std::string& line) {
    if (line.compare(0, 4, "box:") != 0) return;  // the retry question, not the final message
    targetWhileAsked.push_back(ReadFileBytes(target));
    if (fullCase.freedWhileAsked) ::DeleteFileA(m_filler.c_str());
  };
  Run(fullCase.freedWhileAsked ? std::vector<std::string>{"Yes", "OK"} : std::vector<std::string>{"No", "OK"});

  ASSERT_TRUE(result.exited) << Transcript();
  EXPECT_FALSE(result.unexpectedWindow) << Transcript();
  ASSERT_EQ(targetWhileAsked.size(), 1u) << Transcript();
  EXPECT_TRUE(targetWhileAsked[0] == old) << "the target was cut short while the retry question was up";
  EXPECT_EQ(ReadFileBytes(m_install + "first.txt"), TextBytes("first"));
  EXPECT_EQ(StagedFiles(m_install), std::vector<std::string>{});
  if (fullCase.freedWhileAsked) {
    EXPECT_NE(Transcript().find("Update complete"), std::string::npos) << Transcript();
  } else {
    // With the error of the write that found the drive full, not of the clean-up after it.
    EXPECT_NE(Transcript().find("(310:" + std::to_string(ERROR_DISK_FULL) + ")"), std::string::npos) << Transcript();
    EXPECT_NE(Transcript().find("data.pak"), std::string::npos) << "the message names the file";
    EXPECT_TRUE(ReadFileBytes(target) == old) << "the target was cut short";
    ASSERT_TRUE(::DeleteFileA(m_filler.c_str()));
    options.beforeAnswer = nullptr;
    Run({"OK"});
    ASSERT_TRUE(result.exited) << Transcript();
    EXPECT_NE(Transcript().find("Update complete"), std::string::npos) << Transcript();
  }
  EXPECT_TRUE(ReadFileBytes(target) == fresh);
  EXPECT_EQ(StagedFiles(m_install), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Records, FullInstallDriveTest,
                         ::testing::Values(FullInstallCase{"write_run_again", script::kOpWrite, false},
                                           FullInstallCase{"replace_run_again", script::kOpReplace, false},
                                           FullInstallCase{"write_retried", script::kOpWrite, true}),
                         [](const ::testing::TestParamInfo<FullInstallCase>& info) {
                           return std::string(info.param.name);
                         });

struct ReadOnlyCase {
  const char* name;
  uint8_t operation;
  const char* target;
  std::vector<std::string> answers;
  int code;  // 0: the update completes
};

std::ostream& operator<<(std::ostream& out, const ReadOnlyCase& readOnlyCase) { return out << readOnlyCase.name; }

// The product installed on a file system that cannot be written (a disc, a locked-down share):
// each kind of record ends with its step's code, or passes where the step does not check.
class ReadOnlyDriveTest : public UpdaterFaultTest, public ::testing::WithParamInterface<ReadOnlyCase> {
 protected:
  void SetUp() override {
    UpdaterFaultTest::SetUp();
    m_drive = FixtureDrive("UPDATER_READ_ONLY_DRIVE");
    if (m_drive.empty()) GTEST_SKIP() << "no read-only drive: its fixture mounts one, which needs root or sudo";
    registry.SetInstallFolder(m_drive);
  }
  std::string m_drive;
};

TEST_P(ReadOnlyDriveTest, EveryRecordEndsWithItsCodeAndTheTreeStaysAsItWas) {
  const ReadOnlyCase& readOnlyCase = GetParam();
  const std::string target = m_drive + readOnlyCase.target;
  const Bytes before = ReadFileBytes(target);
  ScriptBuilder script = NewScript();
  if (readOnlyCase.operation == script::kOpPatch) {
    const Bytes fresh = PatternBytes(3000, 4);
    DiffBuilder difference(readOnlyCase.target, before, fresh);
    difference.Literal(fresh).End();
    script.AddFile(script::kOpPatch, readOnlyCase.target, difference.Build());
  } else {
    script.AddFile(readOnlyCase.operation, readOnlyCase.target,
                   readOnlyCase.operation == script::kOpDelete ? Bytes() : TextBytes("new"));
  }
  BuildUpdater(script);
  Run(readOnlyCase.answers);

  ASSERT_TRUE(result.exited) << Transcript();
  EXPECT_FALSE(result.unexpectedWindow) << Transcript();
  if (readOnlyCase.code == 0) {
    EXPECT_NE(Transcript().find("Update complete"), std::string::npos) << Transcript();
  } else {
    EXPECT_TRUE(ShowedCode(readOnlyCase.code)) << Transcript();
  }
  EXPECT_EQ(ReadFileBytes(target), before);
  EXPECT_EQ(StagedFiles(m_drive), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Records, ReadOnlyDriveTest,
    ::testing::Values(ReadOnlyCase{"write_into_a_new_folder", script::kOpWrite, "data\\new.txt", {"OK"}, 309},
                      ReadOnlyCase{"write", script::kOpWrite, "readme.txt", {"No", "OK"}, 310},
                      ReadOnlyCase{"replace", script::kOpReplace, "readme.txt", {"No", "OK"}, 310},
                      ReadOnlyCase{"patch", script::kOpPatch, "game.dat", {"OK"}, 418},
                      ReadOnlyCase{"delete", script::kOpDelete, "readme.txt", {"OK"}, 0}),
    [](const ::testing::TestParamInfo<ReadOnlyCase>& info) { return std::string(info.param.name); });

}  // namespace
