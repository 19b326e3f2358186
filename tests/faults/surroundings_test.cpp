#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/handles.h"
#include "tests/faults/fault_fixture.h"
#include "tests/support/diff_builder.h"
#include "tests/support/processes.h"
#include "tests/support/work_folders.h"

namespace {

constexpr DWORD kBoundedWait = 30000;

Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Another process's hold on a file: opened with the given access and sharing.
CHandle Hold(const std::string& path, DWORD access, DWORD sharing) {
  return CHandle(::CreateFileA(path.c_str(), access, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool Completed(const std::vector<std::string>& messages) {
  return messages.size() == 1 && messages[0].find("text=\"Update complete\"") != std::string::npos;
}

// The temporary folder does not exist when the updater starts: it is made again with the work
// folder in it, and the update runs to its end.
TEST_F(UpdaterFaultTest, ATemporaryFolderRemovedBeforeTheRunIsMadeAgainAndTheUpdateCompletes) {
  ScriptBuilder script = NewScript();
  script.AddFile(script::kOpWrite, "data\\new.txt", TextBytes("new"));
  BuildUpdater(script);
  ASSERT_TRUE(::RemoveDirectoryA(work.c_str()));
  options.unelevated = true;  // an elevated run works in the system's temporary folder instead
  Run({"OK"});

  ASSERT_TRUE(result.exited) << Transcript();
  EXPECT_TRUE(Completed(Messages())) << Transcript();
  EXPECT_EQ(ReadFileBytes(install + "data\\new.txt"), TextBytes("new"));
}

struct LockCase {
  const char* name;
  uint8_t operation;
  std::vector<std::string> answers;
  bool releaseBeforeAnswer;  // the other process lets go while the retry question is up
  int code;                  // 0: the update completes
  bool changed;              // the target holds the new contents afterwards
};

std::ostream& operator<<(std::ostream& out, const LockCase& lockCase) { return out << lockCase.name; }

class LockedTargetTest : public UpdaterFaultTest, public ::testing::WithParamInterface<LockCase> {};

// Another process holds a target open without sharing: copies fail, the user is asked whether
// to try again (after a pause); the patcher cannot read the target; a deletion fails unnoticed.
TEST_P(LockedTargetTest, EndsWithTheFileStepsCodeOrCompletesOnceTheTargetIsFree) {
  const LockCase& lockCase = GetParam();
  const std::string target = install + "game.dat";
  const Bytes old = PatternBytes(4000, 5);
  const Bytes fresh = PatternBytes(3000, 6);
  ASSERT_TRUE(WriteFileBytes(target, old));
  ScriptBuilder script = NewScript();
  if (lockCase.operation == script::kOpPatch) {
    DiffBuilder difference("game.dat", old, fresh);
    difference.Literal(fresh).End();
    script.AddFile(script::kOpPatch, "game.dat", difference.Build());
  } else {
    script.AddFile(lockCase.operation, "game.dat", lockCase.operation == script::kOpDelete ? Bytes() : fresh);
  }
  BuildUpdater(script);
  CHandle hold = Hold(target, GENERIC_READ, 0);
  ASSERT_TRUE(hold.IsValid());
  if (lockCase.releaseBeforeAnswer) options.beforeAnswer = [&](const std::string&) { hold.Close(); };
  Run(lockCase.answers);
  hold.Close();

  ASSERT_TRUE(result.exited) << Transcript();
  EXPECT_FALSE(result.unexpectedWindow) << Transcript();
  if (lockCase.code == 0) {
    EXPECT_TRUE(Completed(Messages())) << Transcript();
  } else {
    EXPECT_TRUE(ShowedCode(lockCase.code)) << Transcript();
    EXPECT_NE(Transcript().find("game.dat\""), std::string::npos) << "the message names the file";
  }
  if (lockCase.operation == script::kOpDelete) {
    EXPECT_TRUE(FileExists(target)) << "a locked file cannot be deleted";
  } else {
    EXPECT_EQ(ReadFileBytes(target), lockCase.changed ? fresh : old);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Operations, LockedTargetTest,
    ::testing::Values(LockCase{"write_given_up", script::kOpWrite, {"No", "OK"}, false, 310, false},
                      LockCase{"write_retried", script::kOpWrite, {"Yes", "OK"}, true, 0, true},
                      LockCase{"replace_given_up", script::kOpReplace, {"No", "OK"}, false, 310, false},
                      LockCase{"patch", script::kOpPatch, {"OK"}, false, 400, false},
                      LockCase{"delete", script::kOpDelete, {"OK"}, false, 0, false}),
    [](const ::testing::TestParamInfo<LockCase>& info) { return std::string(info.param.name); });

// Every file and folder of the install tree carries the read-only attribute, as a tree copied
// from a disc does: each target's bit is cleared first, and every kind of record succeeds.
TEST_F(UpdaterFaultTest, AReadOnlyInstallTreeIsUpdatedRecordByRecord) {
  const Bytes old = PatternBytes(4000, 7);
  const Bytes fresh = PatternBytes(5000, 8);
  ASSERT_TRUE(::CreateDirectoryA((install + "data").c_str(), nullptr));
  ASSERT_TRUE(WriteFileBytes(install + "data\\game.dat", old));
  ASSERT_TRUE(WriteFileText(install + "readme.txt", "old readme"));
  ASSERT_TRUE(WriteFileText(install + "old.txt", "obsolete"));
  ASSERT_TRUE(WriteFileText(install + "data\\map.dat", "old map"));
  for (const char* name : {"data\\game.dat", "readme.txt", "old.txt", "data\\map.dat", "Tarvo.EXE", "data", ""}) {
    ASSERT_TRUE(::SetFileAttributesA(
        (install + name).c_str(),
        FILE_ATTRIBUTE_READONLY | (::GetFileAttributesA((install + name).c_str()) & FILE_ATTRIBUTE_DIRECTORY)));
  }
  DiffBuilder difference("game.dat", old, fresh);
  difference.Literal(fresh).End();
  ScriptBuilder script = NewScript();
  script.AddFile(script::kOpPatch, "data\\game.dat", difference.Build())
      .AddFile(script::kOpReplace, "readme.txt", TextBytes("new readme"))
      .AddFile(script::kOpDelete, "old.txt")
      .AddFile(script::kOpWrite, "data\\map.dat", TextBytes("new map"))
      .SetString("Settings", "Name", "value");
  BuildUpdater(script);
  Run({"OK"});
  for (const char* name : {"data", ""}) ::SetFileAttributesA((install + name).c_str(), FILE_ATTRIBUTE_DIRECTORY);

  ASSERT_TRUE(result.exited) << Transcript();
  EXPECT_TRUE(Completed(Messages())) << Transcript();
  EXPECT_EQ(ReadFileBytes(install + "data\\game.dat"), fresh);
  EXPECT_EQ(ReadFileBytes(install + "readme.txt"), TextBytes("new readme"));
  EXPECT_FALSE(FileExists(install + "old.txt"));
  EXPECT_EQ(ReadFileBytes(install + "data\\map.dat"), TextBytes("new map"));
  DWORD level = 0;
  EXPECT_TRUE(registry.ReadNumber("PL", "0", level) && level == 2);
}

// The product key goes away while the file step waits for the user (another program, or the
// product's uninstaller, removed it after the checks): the registry step meets no product key,
// ends with 601, and does not make the key again.
TEST_F(UpdaterFaultTest, AProductKeyDeletedBetweenTheChecksAndTheRegistryStepEndsWith601) {
  ASSERT_TRUE(WriteFileText(install + "game.dat", "old"));
  ScriptBuilder script = NewScript();
  script.AddFile(script::kOpWrite, "game.dat", TextBytes("new")).SetString("Settings", "Name", "value");
  BuildUpdater(script);
  CHandle hold = Hold(install + "game.dat", GENERIC_READ, 0);
  ASSERT_TRUE(hold.IsValid());
  options.beforeAnswer = [&](const std::string& line) {
    if (line.rfind("box: ", 0) != 0) return;
    registry.RemoveProductKey();
    hold.Close();
  };
  Run({"Yes", "OK"});

  ASSERT_TRUE(result.exited) << Transcript();
  EXPECT_TRUE(ShowedCode(601)) << Transcript();
  EXPECT_EQ(ReadFileBytes(install + "game.dat"), TextBytes("new")) << "the file step was done";
  EXPECT_FALSE(registry.KeyExists("")) << "the product key is never created";
}

// Another process (a virus scanner, an open file manager) holds the update executable open for
// reading, without letting it be deleted: the update runs, and the self-removal batch waits until
// the file is let go, then removes it.
TEST_F(UpdaterFaultTest, TheUpdatersOwnFileHeldByAnotherProcessIsRemovedOnceItIsLetGo) {
  ScriptBuilder script = NewScript();
  script.flags = script::kFlagSelfRemoval;
  script.AddFile(script::kOpWrite, "data\\new.txt", TextBytes("new"));
  BuildUpdater(script);
  CHandle hold = Hold(updater, GENERIC_READ, FILE_SHARE_READ);
  ASSERT_TRUE(hold.IsValid());
  options.stopChildrenAfterExit = false;
  Run({"OK"});

  ASSERT_TRUE(result.exited) << Transcript();
  EXPECT_TRUE(Completed(Messages())) << Transcript();
  EXPECT_EQ(ReadFileBytes(install + "data\\new.txt"), TextBytes("new"));
  ::Sleep(1000);
  EXPECT_TRUE(FileExists(updater)) << "deleted while another process held it";
  hold.Close();
  EXPECT_TRUE(WaitFor([&] { return !FileExists(updater); }, kBoundedWait)) << "the batch did not remove the executable";
  EXPECT_TRUE(WaitFor([&] { return ChildProcesses(result.processId).empty(); }, kBoundedWait))
      << "the batch did not end";
  EXPECT_TRUE(WaitFor([&] { return RunLeftovers(options, result).empty(); }, kBoundedWait))
      << "the work folder is still there";
}

}  // namespace
