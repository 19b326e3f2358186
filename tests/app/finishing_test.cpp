#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/finishing.h"
#include "app/update_dialog.h"
#include "app/updater_app.h"
#include "framework/handles.h"
#include "script/update_worker.h"
#include "tests/support/processes.h"
#include "tests/support/product_registry.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr DWORD kBoundedWait = 30000;

std::string ModulePath() {
  char path[MAX_PATH] = {};
  ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  return path;
}

// A program built next to this test.
std::string BuiltProgram(const std::string& name) {
  const std::string self = ModulePath();
  return self.substr(0, self.rfind('\\') + 1) + name;
}

std::string Text(const std::vector<unsigned char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::wstring Wide(const std::string& text) {
  std::wstring wide(text.size(), L'\0');
  wide.resize(::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                    static_cast<int>(wide.size())));
  return wide;
}

// The batch as it must be for an executable named exactly (as NameForBatch gives it).
std::string ExpectedBatch(const std::string& executable) {
  const std::string quoted = "\"" + executable + "\"";
  return "@echo off\r\n"
         "setlocal DisableDelayedExpansion\r\n"
         "set orbaTries=0\r\n"
         ":Repeat\r\n"
         "del /f /q " +
         quoted +
         " >nul 2>nul\r\n"
         "if not exist " +
         quoted +
         " goto Removed\r\n"
         "set /a orbaTries+=1 >nul\r\n"
         "if %orbaTries% geq 60 goto Removed\r\n"
         "\"%SystemRoot%\\System32\\ping.exe\" -n 2 127.0.0.1 >nul\r\n"
         "goto Repeat\r\n"
         ":Removed\r\n"
         "del \"%~f0\" >nul 2>nul & rd \"%~dp0\" >nul 2>nul\r\n";
}

std::string BatchNameOfThisProgram() {
  std::string name;
  EXPECT_TRUE(NameForBatch(Wide(ModulePath()), GetOEMCP(), name));
  return name;
}

// A work folder as the updater names its own: letters and digits only.
std::string MakeWorkFolder(const std::string& parent) {
  const std::string folder = parent + "orba0123456789abcdef\\";
  EXPECT_TRUE(::CreateDirectoryA(folder.c_str(), nullptr)) << folder;
  return folder;
}

class SelfRemovalBatchTest : public ::testing::Test {
 protected:
  void SetUp() override { GetUpdaterApp().m_run.m_workFolder = m_folder; }

  TempFolder m_work;
  std::string m_folder = MakeWorkFolder(m_work.Path());
};

// The batch names the executable and nothing else: itself and its folder only as the interpreter
// gives them, so that no length or character of the work folder's path reaches a line.
TEST_F(SelfRemovalBatchTest, NamesOnlyTheExecutable) {
  for (const std::string& folder : {m_folder, m_folder.substr(0, m_folder.size() - 1)}) {
    SCOPED_TRACE(folder);
    GetUpdaterApp().m_run.m_workFolder = folder;
    ASSERT_TRUE(WriteSelfRemovalBatch());
    const std::string lines = Text(ReadFileBytes(m_folder + "orbauc.bat"));
    EXPECT_EQ(lines, ExpectedBatch(BatchNameOfThisProgram()));
    EXPECT_EQ(lines.find(m_work.Path()), std::string::npos) << lines;
  }
}

TEST_F(SelfRemovalBatchTest, NoWorkFolderNoBatch) {
  GetUpdaterApp().m_run.m_workFolder.clear();
  EXPECT_FALSE(WriteSelfRemovalBatch());
  EXPECT_FALSE(FileExists("orbauc.bat")) << "written into the current folder";
}

// The batch is started from the work folder's parent by the folder's own name: a name with
// anything but letters and digits could be expanded or split by the interpreter.
TEST_F(SelfRemovalBatchTest, AWorkFolderNameOtherThanLettersAndDigitsGetsNoBatch) {
  for (const char* name : {"100% sure", "orba%OS%", "orba!x!", "orba one", "orba&x"}) {
    SCOPED_TRACE(name);
    const std::string folder = m_work / name + "\\";
    ASSERT_TRUE(::CreateDirectoryA(folder.c_str(), nullptr));
    GetUpdaterApp().m_run.m_workFolder = folder;
    EXPECT_FALSE(WriteSelfRemovalBatch());
    EXPECT_FALSE(FileExists(folder + "orbauc.bat"));
  }
}

TEST_F(SelfRemovalBatchTest, AReadOnlyBatchLeftFromAnEarlierRunIsOverwritten) {
  const std::string batch = m_folder + "orbauc.bat";
  WriteFileText(batch,
                "echo left from an earlier run that was much longer than the new batch file will be, "
                "much longer indeed, longer than any line of the new one\r\n");
  ::SetFileAttributesA(batch.c_str(), FILE_ATTRIBUTE_READONLY);

  ASSERT_TRUE(WriteSelfRemovalBatch());
  EXPECT_EQ(Text(ReadFileBytes(batch)), ExpectedBatch(BatchNameOfThisProgram()));
}

// A work folder path far longer than 127 characters: the batch names neither it nor itself.
TEST_F(SelfRemovalBatchTest, ALongWorkFolderPathStillGetsItsBatch) {
  const std::string deep = m_work / std::string(150, 'w') + "\\";
  ASSERT_TRUE(::CreateDirectoryA(deep.c_str(), nullptr));
  const std::string folder = MakeWorkFolder(deep);
  ASSERT_GT((folder + "orbauc.bat").size(), 190u);
  GetUpdaterApp().m_run.m_workFolder = folder;
  EXPECT_TRUE(WriteSelfRemovalBatch());
  EXPECT_EQ(Text(ReadFileBytes(folder + "orbauc.bat")), ExpectedBatch(BatchNameOfThisProgram()));
}

// How a path reaches the batch in the interpreter's code page: as it is where it converts back
// exactly, with % doubled; never with a character changed ("¥" of 932 and "₩" of 949 would become
// "\", a character outside the code page "?"); the short name where the long one cannot be named.
TEST(NameForBatchTest, ThePathExactlyOrNotAtAll) {
  struct Case {
    const wchar_t* path;
    UINT codePage;
    bool named;
    const char* name;
  };
  const Case cases[] = {
      {L"C:\\Downloads\\update 1.exe", 932, true, "C:\\Downloads\\update 1.exe"},
      {L"C:\\100% sure\\%OS%!x!.exe", 932, true, "C:\\100%% sure\\%%OS%%!x!.exe"},
      {L"C:\\\u30c0\u30a6\u30f3\\\u66f4\u65b0.exe", 932, true, "C:\\\x83\x5f\x83\x45\x83\x93\\\x8d\x58\x90\x56.exe"},
      {L"C:\\\ud55c\\\uc5c5.exe", 949, true, "C:\\\xc7\xd1\\\xbe\xf7.exe"},
      // Not on disk, so without a short name either.
      {L"C:\\Tarvo Update\u00a5..\u00a5other.exe", 932, false, ""},
      {L"C:\\Tarvo Update\u20a9..\u20a9other.exe", 949, false, ""},
      {L"C:\\update\ud55c.exe", 932, false, ""},
      {L"", 932, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code page " << c.codePage << ", expected " << c.name);
    std::string name = "untouched";
    EXPECT_EQ(NameForBatch(c.path, c.codePage, name), c.named);
    if (c.named) {
      EXPECT_EQ(name, c.name);
    }
  }
}

// A file whose long name the code page cannot hold is named by its short name, which names
// exactly that file.
TEST(NameForBatchTest, AFileWithAShortNameIsNamedByIt) {
  TempFolder folder;
  const std::wstring path = Wide(folder.Path()) + L"Tarvo Update\u00a5..\u00a5other.exe";
  CHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(file.IsValid());
  file.Close();
  wchar_t shortPath[MAX_PATH] = {};
  const DWORD length = ::GetShortPathNameW(path.c_str(), shortPath, MAX_PATH);
  std::string name;
  const bool named = NameForBatch(path, 932, name);
  if (length == 0 || std::wstring(shortPath) == path) {
    EXPECT_FALSE(named) << "no short name, and the long one cannot be named";
  } else {
    ASSERT_TRUE(named);
    EXPECT_EQ(name.find('?'), std::string::npos) << name;
    // The name read back in the code page names the file.
    std::wstring back(MAX_PATH, L'\0');
    back.resize(::MultiByteToWideChar(932, 0, name.data(), static_cast<int>(name.size()), back.data(), MAX_PATH));
    WIN32_FILE_ATTRIBUTE_DATA viaShort = {};
    EXPECT_TRUE(::GetFileAttributesExW(back.c_str(), GetFileExInfoStandard, &viaShort)) << name;
  }
  ::DeleteFileW(path.c_str());
}

// The batch run for a copy of a small program that starts it and ends: the batch deletes the copy
// once its process has ended, then itself and its folder, and ends. Blanks, "%" and "!" in the
// folder and a read-only copy show that the path is neither expanded nor refused.
TEST(SelfRemovalBatchRunTest, DeletesTheExecutableThenItselfAndItsFolderAndEnds) {
  for (const bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly ? "read-only" : "writable");
    TempFolder root;
    const std::string folder = root / "run 100% %OS% here!\\";
    ASSERT_TRUE(::CreateDirectoryA(folder.c_str(), nullptr));
    const std::string probe = folder + "probe copy!.exe";
    const std::string decoy = folder + "probe copy.exe";
    ASSERT_TRUE(::CopyFileA(BuiltProgram("self_removal_probe.exe").c_str(), probe.c_str(), FALSE));
    ASSERT_TRUE(WriteFileText(decoy, "another file"));
    if (readOnly) {
      ASSERT_TRUE(::SetFileAttributesA(probe.c_str(), FILE_ATTRIBUTE_READONLY));
    }
    const std::string workFolder = MakeWorkFolder(root.Path());

    // Without its trailing backslash, which would escape the closing quote.
    std::string commandLine = "\"" + probe + "\" \"" + workFolder.substr(0, workFolder.size() - 1) + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    ASSERT_TRUE(::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                 &started));
    CHandle probeThread(started.hThread);
    CHandle probeProcess(started.hProcess);
    // The interpreter, looked for before the probe ends: afterwards its parent id may be reused.
    std::vector<ChildProcess> children;
    WaitFor([&] { return !(children = ChildProcesses(started.dwProcessId)).empty(); }, kBoundedWait, 1);
    ASSERT_EQ(::WaitForSingleObject(probeProcess.Get(), kBoundedWait), WAIT_OBJECT_0);
    DWORD exitCode = 1;
    ::GetExitCodeProcess(probeProcess.Get(), &exitCode);
    EXPECT_EQ(exitCode, 0u) << "1: no batch started; 2: the updater did not raise its own priority";
    ASSERT_EQ(children.size(), 1u) << "the batch's command interpreter";
    CHandle batch(::OpenProcess(SYNCHRONIZE, FALSE, children[0].id));

    EXPECT_EQ(::WaitForSingleObject(batch.Get(), kBoundedWait), WAIT_OBJECT_0) << "the batch did not end";
    EXPECT_FALSE(FileExists(probe)) << "the executable was not deleted";
    EXPECT_TRUE(FileExists(decoy)) << "another file was deleted";
    EXPECT_EQ(ListTree(root.Path()),
              (std::vector<std::string>{"run 100% %OS% here!\\", "run 100% %OS% here!\\probe copy.exe"}));
  }
}

UINT __cdecl ExtractionSucceeds(LPVOID param) {
  static_cast<CWorker*>(param)->Post(2, 0);
  return 0;
}

UINT __cdecl UpdateSucceeds(LPVOID param) {
  static_cast<CUpdateWorker*>(param)->Post(5, 0);
  return 0;
}

// The real update dialog with jobs that succeed at once, so that it runs the finishing steps.
class SucceedingUpdateDlg : public CUpdateDlg {
 public:
  SucceedingUpdateDlg(const std::string& followUpProgram, const std::string& productKeyName)
      : m_followUpProgram(followUpProgram), m_productKeyName(productKeyName) {}

 protected:
  std::unique_ptr<CWorker> NewExtractionWorker() override { return std::make_unique<CWorker>(&ExtractionSucceeds); }
  std::unique_ptr<CUpdateWorker> NewUpdateWorker() override {
    auto worker = std::make_unique<CUpdateWorker>(GetUpdaterApp().m_run, nullptr, &UpdateSucceeds);
    worker->m_settings.followUpProgram = m_followUpProgram;
    worker->m_settings.productKeyName = m_productKeyName;
    return worker;
  }

 private:
  std::string m_followUpProgram;
  std::string m_productKeyName;
};

// The self-removal flag is 0 throughout: with it set, the batch would delete this test program.
class FollowUpProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GetUpdaterApp().m_run.m_workFolder = m_work.Path();
    GetUpdaterApp().m_run.m_selfRemoval = 0;
    GetUpdaterApp().m_run.m_followUpCommand.clear();
  }
  void TearDown() override { GetUpdaterApp().m_run.m_followUpCommand.clear(); }

  void RunDialog(const std::string& followUpProgram) {
    SucceedingUpdateDlg dialog(followUpProgram, m_registry.Name());
    GetUpdaterApp().m_pMainWnd = &dialog;
    EXPECT_EQ(dialog.DoModal(), 0);
    GetUpdaterApp().m_pMainWnd = nullptr;
  }

  // A copy of the marker program; it leaves path + ".ran" holding its command line.
  static std::string PlaceMarker(const std::string& path) {
    EXPECT_TRUE(::CopyFileA(BuiltProgram("follow_up_marker.exe").c_str(), path.c_str(), FALSE)) << path;
    return path;
  }
  static std::string WaitForMarker(const std::string& program) {
    const std::string marker = program + ".ran";
    WaitFor([&] { return FileExists(marker) && !ReadFileBytes(marker).empty(); }, kBoundedWait);
    return Text(ReadFileBytes(marker));
  }
  void ExpectNoBatch() {
    EXPECT_FALSE(FileExists(m_work / "orbauc.bat"));
    EXPECT_TRUE(FileExists(ModulePath()));
  }

  TempFolder m_root;
  TempFolder m_work;
  ProductRegistry m_registry{"FollowUp"};
};

// Unquoted, "...\Program Files\Game\play.exe" would start "...\Program.exe" first.
TEST_F(FollowUpProgramTest, StartsTheProgramInTheInstallFolderQuoted) {
  const std::string install = m_root / "Program Files\\Game\\";
  ASSERT_TRUE(::CreateDirectoryA((m_root / "Program Files").c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryA(install.c_str(), nullptr));
  const std::string program = PlaceMarker(install + "play.exe");
  const std::string decoy = PlaceMarker(m_root / "Program.exe");
  for (const std::string& folder : {install, install.substr(0, install.size() - 1)}) {
    SCOPED_TRACE(folder);
    ::DeleteFileA((program + ".ran").c_str());
    m_registry.SetInstallFolder(folder);

    RunDialog("play.exe");
    EXPECT_EQ(WaitForMarker(program), "\"" + program + "\"");
    EXPECT_FALSE(FileExists(decoy + ".ran"));
    ExpectNoBatch();
  }
}

TEST_F(FollowUpProgramTest, AFollowUpCommandIsStartedAsGivenEvenWithoutInstallInformation) {
  const std::string program = PlaceMarker(m_root / "my tool.exe");
  m_registry.RemoveProductKey();
  GetUpdaterApp().m_run.m_followUpCommand = "\"" + program + "\" -after update";

  RunDialog(GetUpdaterApp().m_run.m_followUpCommand);
  EXPECT_EQ(WaitForMarker(program), "\"" + program + "\" -after update");
  ExpectNoBatch();
}

TEST_F(FollowUpProgramTest, NoFollowUpProgramStartsNothing) {
  m_registry.SetInstallFolder(m_root.Path());

  RunDialog("");
  EXPECT_TRUE(ChildProcesses(::GetCurrentProcessId()).empty());
  ExpectNoBatch();
}

}  // namespace
