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

std::string Doubled(const std::string& path) {
  std::string doubled;
  for (char c : path) doubled += c == '%' ? std::string("%%") : std::string(1, c);
  return doubled;
}

// The work folder is the batch's folder, named without its trailing backslash.
std::string ExpectedBatch(const std::string& executable, const std::string& batch) {
  const std::string folder = batch.substr(0, batch.rfind('\\'));
  return ":Repeat1\r\n"
         "del \"" + Doubled(executable) + "\"\r\n"
         "if exist \"" + Doubled(executable) + "\" goto Repeat1\r\n"
         ":Repeat2\r\n"
         "del \"" + Doubled(batch) + "\" & rd \"" + Doubled(folder) + "\"\r\n"
         "if exist \"" + Doubled(batch) + "\" goto Repeat2\r\n";
}

// Ends, by its id, a process that a test started; the batch of a self-deleting batch file never
// ends under this platform's command interpreter, which keeps the batch file open.
class EndedAtScopeExit {
 public:
  explicit EndedAtScopeExit(DWORD processId) : m_process(::OpenProcess(PROCESS_ALL_ACCESS, FALSE, processId)) {}
  ~EndedAtScopeExit() {
    if (!m_process.IsValid()) return;
    ::TerminateProcess(m_process.Get(), 0);
    ::WaitForSingleObject(m_process.Get(), kBoundedWait);
  }
  EndedAtScopeExit(const EndedAtScopeExit&) = delete;
  EndedAtScopeExit& operator=(const EndedAtScopeExit&) = delete;

 private:
  CHandle m_process;
};

class SelfRemovalBatchTest : public ::testing::Test {
 protected:
  void SetUp() override { GetUpdaterApp().m_workFolder = m_work.Path(); }

  TempFolder m_work;
};

// The batch deletes itself and then its folder, which the updater has emptied of all else.
TEST_F(SelfRemovalBatchTest, HoldsExactlyTheSixLines) {
  const std::string withBackslash = m_work.Path();
  for (const std::string& folder : {withBackslash, withBackslash.substr(0, withBackslash.size() - 1)}) {
    SCOPED_TRACE(folder);
    GetUpdaterApp().m_workFolder = folder;
    ASSERT_TRUE(WriteSelfRemovalBatch());
    const std::string batch = m_work / "orbauc.bat";
    const std::string workFolder = withBackslash.substr(0, withBackslash.size() - 1);
    EXPECT_EQ(Text(ReadFileBytes(batch)), ":Repeat1\r\n"
                                          "del \"" + ModulePath() + "\"\r\n"
                                          "if exist \"" + ModulePath() + "\" goto Repeat1\r\n"
                                          ":Repeat2\r\n"
                                          "del \"" + batch + "\" & rd \"" + workFolder + "\"\r\n"
                                          "if exist \"" + batch + "\" goto Repeat2\r\n");
  }
}

// The command interpreter expands %...% even inside quotes; %% stands for one %.
TEST_F(SelfRemovalBatchTest, PercentSignsInPathsAreDoubled) {
  const std::string folder = m_work / "100% sure %TEMP%\\";
  ASSERT_TRUE(::CreateDirectoryA(folder.c_str(), nullptr));
  GetUpdaterApp().m_workFolder = folder;

  ASSERT_TRUE(WriteSelfRemovalBatch());
  const std::string lines = Text(ReadFileBytes(folder + "orbauc.bat"));
  EXPECT_NE(lines.find("del \"" + m_work.Path() + "100%% sure %%TEMP%%\\orbauc.bat\" & rd \"" + m_work.Path() +
                       "100%% sure %%TEMP%%\"\r\n"),
            std::string::npos)
      << lines;
  EXPECT_EQ(lines, ExpectedBatch(ModulePath(), folder + "orbauc.bat"));
}

TEST_F(SelfRemovalBatchTest, NoWorkFolderNoBatch) {
  GetUpdaterApp().m_workFolder.clear();
  EXPECT_FALSE(WriteSelfRemovalBatch());
  EXPECT_FALSE(FileExists("orbauc.bat")) << "written into the current folder";
}

TEST_F(SelfRemovalBatchTest, AReadOnlyBatchLeftFromAnEarlierRunIsOverwritten) {
  const std::string batch = m_work / "orbauc.bat";
  WriteFileText(batch, "echo left from an earlier run that was much longer than the new batch file will be\r\n");
  ::SetFileAttributesA(batch.c_str(), FILE_ATTRIBUTE_READONLY);

  ASSERT_TRUE(WriteSelfRemovalBatch());
  EXPECT_EQ(Text(ReadFileBytes(batch)), ExpectedBatch(ModulePath(), batch));
}

// The longest line is "del "<batch path>" & rd "<work folder>"" with CR LF: twice the batch path
// and 5 characters (the folder is the batch path less "\orbauc.bat"), its % signs counted twice.
TEST_F(SelfRemovalBatchTest, ALineOfMoreThan259CharactersSkipsTheBatch) {
  struct Case {
    size_t batchPathLength;
    bool withPercent;
    bool written;
  };
  for (const Case& c : {Case{127, false, true}, Case{128, false, false}, Case{127, true, false}, Case{126, true, true}}) {
    SCOPED_TRACE(std::to_string(c.batchPathLength) + (c.withPercent ? " with %" : ""));
    std::string component(c.batchPathLength - m_work.Path().size() - std::string("\\orbauc.bat").size(), 'w');
    if (c.withPercent) component[0] = '%';
    const std::string folder = m_work / component + "\\";
    ::CreateDirectoryA(folder.c_str(), nullptr);
    GetUpdaterApp().m_workFolder = folder;
    ASSERT_EQ((folder + "orbauc.bat").size(), c.batchPathLength);

    EXPECT_EQ(WriteSelfRemovalBatch(), c.written);
    EXPECT_EQ(FileExists(folder + "orbauc.bat"), c.written);
  }
}

// The batch run for a copy of a small program that starts it and ends: the batch deletes the copy
// once its process has ended. Blanks and a % sign in the folder show that paths stay one argument
// and are not expanded.
TEST(SelfRemovalBatchRunTest, DeletesTheExecutableOnceItsProcessHasEnded) {
  TempFolder root;
  const std::string folder = root / "run 100% here\\";
  ASSERT_TRUE(::CreateDirectoryA(folder.c_str(), nullptr));
  const std::string probe = folder + "probe copy.exe";
  ASSERT_TRUE(::CopyFileA(BuiltProgram("self_removal_probe.exe").c_str(), probe.c_str(), FALSE));
  const std::string workFolder = folder.substr(0, folder.size() - 1);

  std::string commandLine = "\"" + probe + "\" \"" + workFolder + "\"";
  // The interpreter echoes every line of its endless loop; into the null device, not the log.
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  CHandle nul(::CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                            OPEN_EXISTING, 0, nullptr));
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = startup.hStdOutput = startup.hStdError = nul.Get();
  PROCESS_INFORMATION started = {};
  ASSERT_TRUE(::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                               &started));
  CHandle probeThread(started.hThread);
  CHandle probeProcess(started.hProcess);
  ASSERT_EQ(::WaitForSingleObject(probeProcess.Get(), kBoundedWait), WAIT_OBJECT_0);
  DWORD exitCode = 1;
  ::GetExitCodeProcess(probeProcess.Get(), &exitCode);
  EXPECT_EQ(exitCode, 0u) << "1: no batch started; 2: the updater did not raise its own priority";

  const std::vector<ChildProcess> children = ChildProcesses(started.dwProcessId);
  ASSERT_EQ(children.size(), 1u) << "the batch's command interpreter";
  // The batch's idle class is not checked: this platform keeps no priority class given at creation.
  EndedAtScopeExit batchProcess(children[0].id);

  EXPECT_TRUE(WaitFor([&] { return !FileExists(probe); }, kBoundedWait)) << "the executable was not deleted";
  EXPECT_EQ(Text(ReadFileBytes(folder + "orbauc.bat")), ExpectedBatch(probe, folder + "orbauc.bat"));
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
    auto worker = std::make_unique<CUpdateWorker>(&UpdateSucceeds);
    worker->m_followUpProgram = m_followUpProgram;
    worker->m_productKeyName = m_productKeyName;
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
    GetUpdaterApp().m_workFolder = m_work.Path();
    GetUpdaterApp().m_selfRemoval = 0;
    GetUpdaterApp().m_followUpCommand.clear();
  }
  void TearDown() override { GetUpdaterApp().m_followUpCommand.clear(); }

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
  GetUpdaterApp().m_followUpCommand = "\"" + program + "\" -after update";

  RunDialog(GetUpdaterApp().m_followUpCommand);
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
