// The extraction through the real update executable under Wine, watched by the dialog driver.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/messages.h"
#include "common/error_codes.h"
#include "common/resource_ids.h"
#include "framework/handles.h"
#include "framework/string_table.h"
#include "tests/package/extraction_run.h"
#include "tests/support/ansi_text.h"
#include "tests/support/dialog_driver.h"
#include "tests/support/package_builder.h"
#include "tests/support/script_builder.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wine_paths.h"
#include "tests/support/work_folders.h"

namespace {

// Big enough that the dialog shows each entry's progress for a good while.
constexpr size_t kBigEntry = 48 * 1024 * 1024;
constexpr DWORD kBoundedWait = 60000;

std::string UpdateExecutable(const TempFolder& folder, const std::string& name, const Package& package) {
  const std::string path = folder / name;
  EXPECT_TRUE(AppendPackage(HostToWindowsPath(UPDATER_EXE), package.Serialize(), path));
  return path;
}

bool StartsWith(const std::string& line, const std::string& prefix) {
  return line.compare(0, prefix.size(), prefix) == 0;
}

// The progress lines before the first message box or message dialog: what a person saw during
// the extraction and, once it was over, up to the update phase's first question.
std::vector<std::string> ProgressBeforeFirstDialog(const DriverResult& result) {
  std::vector<std::string> lines;
  for (const std::string& line : result.lines) {
    if (StartsWith(line, "box: ") || StartsWith(line, "message: ")) break;
    if (StartsWith(line, "progress: ")) lines.push_back(line);
  }
  return lines;
}

// The overall bar's positions in those lines, without repeats. The bar keeps the extraction's
// last position until the update phase's first file record.
std::vector<int> OverallPositions(const std::vector<std::string>& progress) {
  std::vector<int> positions;
  for (const std::string& line : progress) {
    const int position = std::stoi(line.substr(line.find(" overall=") + 9));
    if (positions.empty() || positions.back() != position) positions.push_back(position);
  }
  return positions;
}

std::string MessageLine(int code) {
  return "message: caption=\"" + AnsiToUtf8(LoadStringById(IDS_CAPTION_ERROR)) + "\" text=\"" +
         AnsiToUtf8(MessageText(code)) + "\"";
}

TEST(ExtractionE2eTest, ThreeEntriesBecomeTheUpdateScriptAndTheUpdatePhaseStarts) {
  TempFolder folder;
  TempFolder work;
  ScriptBuilder builder;
  builder.flags = 0;  // no self-removal batch when the update is declined
  builder.confirmationQuestion = "Was the script extracted whole?";
  builder.AddFile(script::kOpWrite, "big.bin", Bytes(2 * kBigEntry, 0));
  const Bytes script = builder.Build();
  Package package;
  const size_t first = 4096;
  package.entries = {
      StoredEntry("one.dat", Bytes(script.begin(), script.begin() + first)),
      CompressedEntry("parts\\two.dat", Bytes(script.begin() + first, script.begin() + first + kBigEntry), 9),
      CompressedEntry("parts\\deep\\three.dat", Bytes(script.begin() + first + kBigEntry, script.end()), 9)};
  ASSERT_EQ(package.Script(), script);
  const std::string updater = UpdateExecutable(folder, "update.exe", package);

  // The run's work folder while the script's question is up: the script and the entries' folders.
  DriverOptions options;
  options.executable = updater;
  options.workFolder = work.Path();
  // In the user's TEMP, which the test looks at while the question is up.
  options.unelevated = true;
  options.answers = {"No", "OK"};
  // The extraction in slow motion, from the program's start: each entry's progress is up for a
  // good while and the dialog shows it before the driver looks, however busy the machine is.
  options.slowMotion = [](const std::string& line) { return line.find(" file=") == std::string::npos; };
  // The update driver holds the script open without sharing: a second name for the file keeps
  // what was extracted after the driver has deleted the script.
  std::vector<std::string> workFolders;
  std::vector<std::string> workTree;
  options.beforeAnswer = [&](const std::string& line) {
    if (line.rfind("box: ", 0) != 0) return;
    workFolders = RunWorkFolders(work.Path());
    if (workFolders.size() != 1) return;
    workTree = ListTree(workFolders[0]);
    ::CreateHardLinkA((folder / "extracted.dat").c_str(), (workFolders[0] + "orbapatch.dat").c_str(), nullptr);
  };
  const DriverResult result = RunUpdater(options);
  const Bytes extracted = ReadFileBytes(folder / "extracted.dat");

  ASSERT_TRUE(result.exited);
  EXPECT_FALSE(result.unexpectedWindow);
  const std::vector<std::string> progress = ProgressBeforeFirstDialog(result);
  // The first entry is small, so the start at 0 may go by unseen; each later position stays up
  // while a big entry is extracted, or while the question is asked.
  // Only the extraction's layout (Cancel enabled): once the update layout is up, what the bar
  // shows is the update phase's.
  std::vector<std::string> extractionProgress;
  std::copy_if(progress.begin(), progress.end(), std::back_inserter(extractionProgress),
               [](const std::string& line) { return line.find("cancel=on") != std::string::npos; });
  std::vector<int> positions = OverallPositions(extractionProgress);
  positions.erase(positions.begin(), std::find_if(positions.begin(), positions.end(), [](int p) { return p != 0; }));
  EXPECT_EQ(positions, (std::vector<int>{33, 67, 100}));
  ASSERT_FALSE(progress.empty());
  EXPECT_NE(progress.back().find("overall=100 \"100%\""), std::string::npos) << progress.back();
  EXPECT_NE(progress.back().find("cancel=off"), std::string::npos) << "the update layout: " << progress.back();
  const std::vector<std::string> boxes = LinesStartingWith(result, "box: ");
  ASSERT_EQ(boxes.size(), 1u) << "the update phase asks the script's question";
  EXPECT_EQ(boxes[0], "box: caption=\"" + AnsiToUtf8(LoadStringById(IDS_CAPTION_CONFIRM)) +
                          "\" text=\"Was the script extracted whole?\"");
  EXPECT_EQ(LinesStartingWith(result, "message: "), std::vector<std::string>{MessageLine(code::kCancelled)});
  ASSERT_EQ(workFolders.size(), 1u);
  EXPECT_TRUE(extracted == script) << "the script, byte for byte";
  EXPECT_EQ(workTree, (std::vector<std::string>{"orbapatch.dat", "parts\\", "parts\\deep\\"}))
      << "entry files gone, their folders left until the run ends";
  EXPECT_EQ(ListTree(work.Path()), std::vector<std::string>{}) << "the work folder goes with the run";
}

// Presses the progress dialog's Cancel button of the process running the named executable once
// its overall bar has moved, as a person would during a long extraction.
class CancelPresser {
 public:
  explicit CancelPresser(std::string executableName) : m_name(std::move(executableName)), m_thread([this] { Run(); }) {}
  ~CancelPresser() {
    m_stop = true;
    m_thread.join();
  }
  int PressedAt() const { return m_pressedAt; }

 private:
  struct Search {
    DWORD processId;
    HWND dialog;
  };
  static BOOL CALLBACK FindDialog(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<Search*>(param);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if (owner == search->processId && ::GetDlgItem(window, IDC_OVERALL_BAR) != nullptr) search->dialog = window;
    return TRUE;
  }
  DWORD FindProcess() const {
    CHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32First(snapshot.Get(), &entry); more; more = ::Process32Next(snapshot.Get(), &entry)) {
      if (_stricmp(entry.szExeFile, m_name.c_str()) == 0) return entry.th32ProcessID;
    }
    return 0;
  }
  void Run() {
    const DWORD start = ::GetTickCount();
    while (!m_stop && m_pressedAt < 0 && ::GetTickCount() - start < kBoundedWait) {
      ::Sleep(5);
      Search search{FindProcess(), nullptr};
      if (search.processId == 0) continue;
      ::EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&search));
      if (search.dialog == nullptr) continue;
      const auto position =
          static_cast<int>(::SendMessageA(::GetDlgItem(search.dialog, IDC_OVERALL_BAR), PBM_GETPOS, 0, 0));
      if (position <= 0) continue;
      HWND cancel = ::GetDlgItem(search.dialog, IDCANCEL);
      ::PostMessageA(search.dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
      m_pressedAt = position;
    }
  }

  std::string m_name;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_pressedAt{-1};
  std::thread m_thread;
};

TEST(ExtractionE2eTest, CancelDuringExtractionEndsWithTheCancelMessageAndTheSelfRemovalBatch) {
  constexpr int kEntries = 6;
  TempFolder folder;
  TempFolder work;
  Package package;
  const PackageEntry entry = CompressedEntry("part.dat", Bytes(kBigEntry, 0x20), 9);
  for (int i = 0; i < kEntries; ++i) {
    package.entries.push_back(entry);
    package.entries.back().name = "part" + std::to_string(i) + ".dat";
  }
  const std::string name = "cancel" + std::to_string(::GetCurrentProcessId()) + ".exe";
  const std::string updater = UpdateExecutable(folder, name, package);

  DriverOptions options;
  options.executable = updater;
  options.workFolder = work.Path();
  // In the user's TEMP, which the test looks at when the cancel message is up.
  options.unelevated = true;
  options.answers = {"OK"};
  int pressedAt = -1;
  // The script as the cancel message finds it, before the run removes its work folder.
  Bytes extracted;
  options.beforeAnswer = [&](const std::string&) {
    const std::vector<std::string> folders = RunWorkFolders(work.Path());
    if (folders.size() == 1) extracted = ReadFileBytes(folders[0] + "orbapatch.dat");
  };
  DriverResult result;
  {
    CancelPresser presser(name);
    result = RunUpdater(options);
    pressedAt = presser.PressedAt();
  }

  ASSERT_TRUE(result.exited);
  EXPECT_FALSE(result.unexpectedWindow);
  ASSERT_GT(pressedAt, 0) << "Cancel was pressed once the first entry was done";
  EXPECT_EQ(LinesStartingWith(result, "message: "), std::vector<std::string>{MessageLine(code::kCancelled)});
  EXPECT_TRUE(LinesStartingWith(result, "box: ").empty()) << "no update phase";
  const std::vector<int> positions = OverallPositions(ProgressBeforeFirstDialog(result));
  ASSERT_FALSE(positions.empty());
  EXPECT_LT(positions.back(), 100);
  for (const std::string& line : ProgressBeforeFirstDialog(result)) {
    EXPECT_NE(line.find("cancel=on"), std::string::npos) << "never left the extraction layout: " << line;
  }
  // The script holds the entries completed before the cancel took effect, each whole.
  EXPECT_EQ(extracted.size() % kBigEntry, 0u);
  EXPECT_GE(extracted.size() / kBigEntry, 1u);
  EXPECT_LT(extracted.size() / kBigEntry, static_cast<size_t>(kEntries));
  EXPECT_TRUE(std::all_of(extracted.begin(), extracted.end(), [](unsigned char c) { return c == 0x20; }));
  EXPECT_NE(std::find(result.children.begin(), result.children.end(), "cmd.exe"), result.children.end())
      << "the self-removal batch was started";
  EXPECT_TRUE(result.childrenEnded) << "the batch did not end by itself";
  EXPECT_EQ(WorkFolderLeftovers(work.Path()), std::vector<std::string>{});
}

}  // namespace
