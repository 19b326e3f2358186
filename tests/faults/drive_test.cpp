#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>

#include "tests/faults/fault_fixture.h"
#include "tests/support/diff_builder.h"

namespace {

Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A drive its fixture made, or an empty root when the machine gave no right to mount one.
std::string FixtureDrive(const char* variable) {
  const char* letter = std::getenv(variable);
  if (letter == nullptr || *letter == '\0') return "";
  const std::string root = std::string(letter) + ":\\";
  return ::GetDriveTypeA(root.c_str()) == DRIVE_NO_ROOT_DIR ? "" : root;
}

// The temporary folder, and with it the work folder, on a drive of 1 MiB: whatever the update writes there beyond that fails, and
// each stage ends with its own code.
class FullDriveTest : public UpdaterFaultTest {
 protected:
  void SetUp() override {
    UpdaterFaultTest::SetUp();
    const std::string drive = FixtureDrive("UPDATER_FULL_DRIVE");
    if (drive.empty()) GTEST_SKIP() << "no small drive: its fixture mounts a tmpfs, which needs root or sudo";
    options.workFolder = drive + "work" + std::to_string(::GetCurrentProcessId()) + "\\";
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
  EXPECT_FALSE(FileExists(m_drive + "orbatmp.bin"));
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
