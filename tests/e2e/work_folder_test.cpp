// Where a run works: a folder of its own in the temporary folder, writable by no unelevated
// program when the updater runs elevated, gone when the run is over; and one update of a product
// at a time.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "framework/handles.h"
#include "tests/e2e/catalogue_texts.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/product_tree.h"
#include "tests/e2e/update_texts.h"
#include "tests/support/processes.h"
#include "tests/support/temp_folder.h"
#include "tests/support/work_folders.h"

namespace {

constexpr Language kJa = Language::kJapanese;
constexpr DWORD kRemovalWaitMs = 30000;
// For what a run's children do after it has ended, on a machine as busy as CI's.
constexpr DWORD kBusyMachineWaitMs = 300000;

// The folder's owner and DACL as the system reports them, in SDDL.
std::string DescriptorOf(const std::string& folder) {
  DWORD size = 0;
  const SECURITY_INFORMATION parts = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  ::GetFileSecurityA(folder.c_str(), parts, nullptr, 0, &size);
  std::vector<unsigned char> descriptor(size);
  if (size == 0 || !::GetFileSecurityA(folder.c_str(), parts, descriptor.data(), size, &size)) return "unreadable";
  char* text = nullptr;
  if (!::ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor.data(), SDDL_REVISION_1, parts, &text,
                                                              nullptr)) {
    return "unconvertible";
  }
  const std::string sddl = text;
  ::LocalFree(text);
  return sddl;
}

// The groups that every unelevated program of the user belongs to; none may appear in the DACL
// of an elevated run's work folder.
const char* const kUnelevatedGroups[] = {";WD)",      ";BU)",           ";AU)",       ";IU)",
                                         ";S-1-1-0)", ";S-1-5-32-545)", ";S-1-5-11)", ";S-1-5-4)"};

// The product's files as the new tree has them, once the follow-up program has left its marker.
void ExpectTheNewTree(const EndToEndTest& test) {
  const std::string marker = test.InstallFolder() + "Launcher.exe.ran";
  EXPECT_TRUE(WaitFor([&] { return FileExists(marker); }, kRemovalWaitMs)) << "the follow-up program did not run";
  ::DeleteFileA(marker.c_str());
  EXPECT_EQ(TreeDifferences(test.NewTree(), test.InstallFolder()), std::vector<std::string>{});
}

class WorkFolderTest : public EndToEndTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Install("standard")); }

  // What the run's work folder held and how it was protected, looked at while the updater waited
  // for the confirmation answer, and the folder of the batch once the updater had ended.
  struct Seen {
    std::string temporaryFolder;       // where the run made its work folder
    std::vector<std::string> folders;  // the run's work folders there
    std::vector<std::string> contents;
    std::string descriptor;
    std::vector<std::string> batchFolders;
    // Every entry ever seen in the user's TEMP and in the run's work folder, as paths below the
    // folder it worked in. The system's temporary folder, which an elevated run works in, holds
    // other runs' folders too: there only the run's own is looked at.
    std::set<std::string> everything;
  };

  // The work folders a run may have made where the test looks: every one in the user's TEMP, and
  // the run's own in the system's temporary folder.
  std::vector<std::string> RunFolders(const Seen& seen) const {
    std::vector<std::string> folders = RunWorkFolders(WorkFolder());
    if (seen.temporaryFolder != WorkFolder() && seen.folders.size() == 1) folders.push_back(seen.folders[0]);
    return folders;
  }

  DriverResult RunAndLook(bool unelevated, Seen& seen) {
    DriverOptions options;
    options.answers = {"Yes", "OK"};
    options.unelevated = unelevated;
    options.workFolder = WorkFolder();
    seen.temporaryFolder = RunTemporaryFolder(options);
    const auto note = [&seen, this] {
      for (const std::string& entry : ListTree(WorkFolder())) seen.everything.insert(entry);
      if (seen.temporaryFolder == WorkFolder() || seen.folders.size() != 1) return;
      const std::string name = seen.folders[0].substr(seen.temporaryFolder.size());
      for (const std::string& entry : ListTree(seen.folders[0])) seen.everything.insert(name + entry);
    };
    // The updater, once its progress dialog is up: the work folder it holds is its own.
    DWORD updater = 0;
    options.onProgress = [note, &updater](HWND dialog, const std::string&) {
      ::GetWindowThreadProcessId(dialog, &updater);
      note();
      return ProgressAction::kNone;
    };
    options.pollMs = 1;
    options.beforeAnswer = [&](const std::string& line) {
      note();
      if (line.rfind("box: ", 0) != 0) return;
      seen.folders = RunWorkFolders(WorkFolder());
      if (seen.temporaryFolder != WorkFolder()) {
        CHandle process(::OpenProcess(PROCESS_DUP_HANDLE, FALSE, updater));
        const std::string own = HeldWorkFolder(process.Get(), seen.temporaryFolder);
        if (!own.empty()) seen.folders.push_back(own);
      }
      if (seen.folders.size() != 1) return;
      seen.contents = ListTree(seen.folders[0]);
      seen.descriptor = DescriptorOf(seen.folders[0]);
      note();
    };
    const std::string executable = ExecutablePath();
    options.childrenDone = [&seen, executable, note, this] {
      note();
      for (const std::string& folder : RunFolders(seen)) {
        if (FileExists(folder + "orbauc.bat") &&
            std::find(seen.batchFolders.begin(), seen.batchFolders.end(), folder) == seen.batchFolders.end()) {
          seen.batchFolders.push_back(folder);
        }
      }
      return !FileExists(executable);
    };
    options.childrenWaitMs = kRemovalWaitMs;
    return RunWith(options, false);
  }

  // A folder made beside it with the default descriptor, as any program of the user makes one.
  std::string DefaultDescriptor() {
    const std::string folder = WorkFolder() + "made by the test";
    EXPECT_TRUE(::CreateDirectoryA(folder.c_str(), nullptr));
    const std::string descriptor = DescriptorOf(folder);
    ::RemoveDirectoryA(folder.c_str());
    return descriptor;
  }
};

TEST_F(WorkFolderTest, AnElevatedRunWorksInAFolderOfItsOwnThatNoUnelevatedProgramMayWrite) {
  ASSERT_TRUE(IsElevated()) << "this platform's default user runs elevated (platform notes)";
  const std::string defaultDescriptor = DefaultDescriptor();
  Seen seen;
  const DriverResult result = RunAndLook(false, seen);

  ASSERT_TRUE(result.exited) << Transcript(result);
  EXPECT_FALSE(result.unexpectedWindow) << Transcript(result);
  ASSERT_EQ(seen.folders.size(), 1u) << "work folders while the question was up";
  EXPECT_EQ(seen.contents, std::vector<std::string>{"orbapatch.dat"});
  EXPECT_NE(seen.descriptor, defaultDescriptor) << "the folder got no descriptor of its own";
  for (const char* group : kUnelevatedGroups) {
    EXPECT_EQ(seen.descriptor.find(group), std::string::npos) << group << " in " << seen.descriptor;
  }
  // The batch, which runs with the updater's rights once it has ended, is written to the same folder,
  // and nothing of the run is seen outside it, looked at at every change of the dialogs (the short
  // lived difference and result files of a patch may pass unseen between two looks).
  EXPECT_EQ(seen.batchFolders, seen.folders);
  EXPECT_EQ(seen.folders[0].substr(0, seen.temporaryFolder.size()), seen.temporaryFolder)
      << "an elevated run works in the system's temporary folder";
  const std::string name = seen.folders[0].substr(seen.temporaryFolder.size());
  for (const std::string& entry : seen.everything) {
    EXPECT_EQ(entry.rfind(name, 0), 0u) << entry << " outside the work folder";
  }
  EXPECT_NE(seen.everything.count(name + "orbauc.bat"), 0u);
  EXPECT_TRUE(result.childrenDone) << "the self-removal batch did not delete " << ExecutablePath();
  ExpectTheNewTree(*this);
}

TEST_F(WorkFolderTest, AnUnelevatedRunMakesItsFolderWithTheUsersDefaultDescriptor) {
  const std::string defaultDescriptor = DefaultDescriptor();
  Seen seen;
  const DriverResult result = RunAndLook(true, seen);

  ASSERT_TRUE(result.exited) << Transcript(result);
  EXPECT_FALSE(result.unexpectedWindow) << Transcript(result);
  ASSERT_EQ(seen.folders.size(), 1u);
  EXPECT_EQ(seen.contents, std::vector<std::string>{"orbapatch.dat"});
  EXPECT_EQ(seen.descriptor, defaultDescriptor);
  EXPECT_TRUE(result.childrenDone) << "the self-removal batch did not delete " << ExecutablePath();
}

// While the question is up, another program of the user tries to rename the run's work folder
// away and put another folder in its place, with files of its own: the folder is held, so the
// rename fails, and answering No removes the run's folder only.
TEST_F(WorkFolderTest, TheWorkFolderCannotBeSwappedWhileTheQuestionIsUp) {
  TempFolder other;
  const std::string elsewhere = other / "elsewhere\\";
  ASSERT_TRUE(::CreateDirectoryA(elsewhere.c_str(), nullptr));
  ASSERT_TRUE(WriteFileText(elsewhere + "orbapatch.dat", "another program's file"));
  ASSERT_TRUE(WriteFileText(elsewhere + "keep.txt", "another program's file"));
  DriverOptions options;
  options.answers = {"No", "OK"};
  // In the user's TEMP, where the user may rename and delete what is in it.
  options.unelevated = true;
  bool renamed = true;
  bool sawFolder = false;
  options.beforeAnswer = [&](const std::string& line) {
    if (line.rfind("box: ", 0) != 0 || sawFolder) return;
    const std::vector<std::string> folders = RunWorkFolders(WorkFolder());
    if (folders.size() != 1) return;
    sawFolder = true;
    const std::string folder = folders[0].substr(0, folders[0].size() - 1);
    renamed = ::MoveFileA(folder.c_str(), (WorkFolder() + "renamed away").c_str()) != FALSE;
    if (!renamed) return;
    // Had it been renamed, the other folder would take its place.
    ::MoveFileA(elsewhere.c_str(), folder.c_str());
  };
  const DriverResult result = RunWith(options, true);

  ASSERT_TRUE(result.exited) << Transcript(result);
  EXPECT_FALSE(result.unexpectedWindow) << Transcript(result);
  EXPECT_TRUE(sawFolder) << Transcript(result);
  EXPECT_FALSE(renamed) << "the work folder was renamed while the run held it";
  EXPECT_EQ(ListTree(elsewhere), (std::vector<std::string>{"keep.txt", "orbapatch.dat"}));
  EXPECT_TRUE(result.childrenDone) << "the self-removal batch did not delete " << ExecutablePath();
  EXPECT_TRUE(result.childrenEnded) << "the batch did not end by itself";
}

// A folder that a killed run left beside one that a running update holds: the run removes the
// first with everything in it and leaves the second, and its own is gone when it is over.
TEST_F(WorkFolderTest, AStaleFolderGoesAndALiveOneStays) {
  const std::string stale = WorkFolder() + "orba0123456789abcdef\\";
  ASSERT_TRUE(::CreateDirectoryA(stale.c_str(), nullptr));
  ASSERT_TRUE(WriteFileText(stale + "orbapatch.dat", "a killed run's package data"));
  const std::string live = WorkFolder() + "orbafedcba9876543210\\";
  ASSERT_TRUE(::CreateDirectoryA(live.c_str(), nullptr));
  ASSERT_TRUE(WriteFileText(live + "orbapatch.dat", "a running update's package data"));
  // Held as a running update holds its folder: listed, never to be renamed or deleted.
  CHandle held(::CreateFileA(live.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  ASSERT_TRUE(held.IsValid());

  DriverOptions options;
  options.answers = {"Yes", "OK"};
  options.unelevated = true;  // in the user's TEMP, where the folders are
  const DriverResult result = RunWith(options, true);
  ASSERT_TRUE(result.exited) << Transcript(result);
  EXPECT_FALSE(FileExists(stale)) << "the killed run's folder stayed";
  EXPECT_EQ(ListTree(live), std::vector<std::string>{"orbapatch.dat"}) << "the running update's folder was touched";
  EXPECT_EQ(RunWorkFolders(WorkFolder()), std::vector<std::string>{live});
  EXPECT_TRUE(result.childrenDone) << "the self-removal batch did not delete " << ExecutablePath();
  held.Close();
  ::DeleteFileA((live + "orbapatch.dat").c_str());
  ::RemoveDirectoryA(live.c_str());
}

// Two copies of the same update, as an impatient double click starts them: one brings the
// product to its new state, the other ends with the cancellation message and leaves the product
// and the first copy's work folder alone.
class TwoCopiesTest : public EndToEndTest, public ::testing::WithParamInterface<DWORD> {};

TEST_P(TwoCopiesTest, OneCompletesAndTheOtherEndsWithTheCancellationMessage) {
  ASSERT_NO_FATAL_FAILURE(Install("standard"));
  // Without the question each copy shows exactly one message, whichever comes first.
  ASSERT_TRUE(Executable().SetText(ScriptText::kConfirmation, ""));
  ASSERT_NO_FATAL_FAILURE(SaveExecutable());

  DriverOptions options;
  options.executable = ExecutablePath();
  options.workFolder = WorkFolder();
  options.answers = {"OK"};
  // The completing copy's follow-up program and batch run after it has ended; on a busy machine
  // a Wine process may take many seconds to start, so each copy's driver waits for both, with
  // room to spare, before the test looks. Its first look tells that its updater has ended.
  const std::string executable = ExecutablePath();
  const std::string marker = InstallFolder() + "Launcher.exe.ran";
  std::atomic<int> exited{0};
  const auto childrenDone = [&exited, executable, marker](std::atomic<bool>& seen) {
    return [&exited, &seen, executable, marker] {
      if (!seen.exchange(true)) ++exited;
      return !FileExists(executable) && FileExists(marker);
    };
  };
  options.childrenWaitMs = kBusyMachineWaitMs;
  // The copy that gets the product holds it, at its file step's first state, until the other has
  // ended: the other meets the lock however busy the machine is. Both run in slow motion once the
  // update layout is up, so that the holding copy's job waits while its driver does.
  const std::string filesStatus = CatalogueText(kJa, 2001);
  options.slowMotion = [](const std::string& line) { return line.find("cancel=off") != std::string::npos; };
  options.onProgress = [&exited, filesStatus](HWND, const std::string& line) {
    if (line.find(filesStatus) != std::string::npos)
      WaitFor([&exited] { return exited.load() > 0; }, kBusyMachineWaitMs);
    return ProgressAction::kNone;
  };
  std::atomic<bool> firstSeen{false};
  std::atomic<bool> secondSeen{false};
  DriverOptions firstOptions = options;
  firstOptions.childrenDone = childrenDone(firstSeen);
  DriverOptions secondOptions = options;
  secondOptions.childrenDone = childrenDone(secondSeen);
  DriverResult first;
  DriverResult second;
  std::thread firstCopy([&] { first = RunUpdater(firstOptions); });
  ::Sleep(GetParam());
  std::thread secondCopy([&] { second = RunUpdater(secondOptions); });
  firstCopy.join();
  secondCopy.join();

  ASSERT_TRUE(first.exited) << Transcript(first);
  ASSERT_TRUE(second.exited) << Transcript(second);
  EXPECT_FALSE(first.unexpectedWindow || second.unexpectedWindow) << Transcript(first) << Transcript(second);
  const std::string completed = InformationDialogLine(kJa, kCompletionMessage);
  const std::string cancelled = ErrorDialogLine(kJa, ErrorMessage(kJa, 1, 0));
  std::vector<std::vector<std::string>> shown = {DialogLines(first), DialogLines(second)};
  std::sort(shown.begin(), shown.end());
  std::vector<std::vector<std::string>> expected = {{completed}, {cancelled}};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(shown, expected) << Transcript(first) << Transcript(second);

  ExpectTheNewTree(*this);
  DWORD level = 0;
  EXPECT_TRUE(Registry().ReadNumber("PL", std::to_string(kPatchLevelSlot), level));
  EXPECT_EQ(level, kNewPatchLevel);
  EXPECT_TRUE(first.childrenDone && second.childrenDone)
      << "the follow-up program did not run, or the update executable is still there";
  EXPECT_EQ(WorkFolderLeftovers(WorkFolder()), std::vector<std::string>{});
}

// An update whose follow-up program is the next update of the same product: that one starts
// while the first run's dialog is still ending, and completes, since the first run let go of the
// product when its update job ended.
TEST_F(EndToEndTest, AFollowUpProgramThatIsTheNextUpdateOfTheProductCompletes) {
  ASSERT_NO_FATAL_FAILURE(Install("standard"));
  ASSERT_TRUE(Executable().SetText(ScriptText::kConfirmation, ""));
  ASSERT_NO_FATAL_FAILURE(SaveExecutable());
  // The next update: no question, no message, nothing to change but the patch level; its own
  // follow-up program is the product's launcher, which leaves the marker.
  const std::string next = WorkFolder() + "next_update.exe";
  ASSERT_TRUE(Executable().SetText(ScriptText::kCompletionMessage, ""));
  ASSERT_TRUE(Executable().SetNoRecordsAndAnyPatchLevel());
  ASSERT_TRUE(Executable().Save(next));

  DriverOptions options;
  options.executable = ExecutablePath();
  options.arguments = next;
  options.workFolder = WorkFolder();
  options.answers = {"OK"};
  const std::string marker = InstallFolder() + "Launcher.exe.ran";
  options.childrenDone = [next, marker] { return FileExists(marker) && !FileExists(next); };
  options.childrenWaitMs = kBusyMachineWaitMs;
  const DriverResult result = RunUpdater(options);

  ASSERT_TRUE(result.exited) << Transcript(result);
  EXPECT_FALSE(result.unexpectedWindow) << Transcript(result);
  EXPECT_EQ(DialogLines(result), std::vector<std::string>{InformationDialogLine(kJa, kCompletionMessage)})
      << Transcript(result);
  EXPECT_TRUE(result.childrenDone) << "the next update did not complete: no launcher marker, or it is still there";
  EXPECT_EQ(TreeDifferences(NewTree(), InstallFolder()), std::vector<std::string>{"extra: Launcher.exe.ran"});
  DWORD level = 0;
  EXPECT_TRUE(Registry().ReadNumber("PL", std::to_string(kPatchLevelSlot), level));
  EXPECT_EQ(level, kNewPatchLevel);
}

INSTANTIATE_TEST_SUITE_P(StartedApart, TwoCopiesTest, ::testing::Values(0, 500),
                         [](const ::testing::TestParamInfo<DWORD>& info) {
                           return "By" + std::to_string(info.param) + "ms";
                         });

}  // namespace
