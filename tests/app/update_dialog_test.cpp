#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/update_dialog.h"
#include "app/updater_app.h"
#include "common/resource_ids.h"
#include "framework/string_table.h"
#include "package/extraction_worker.h"
#include "script/update_worker.h"
#include "tests/support/dialog_driver.h"

namespace {

// What the update dialog shows at one moment.
struct Snapshot {
  std::string status, overallPercent, fileName, filePercent;
  int overallBar, fileBar;
  bool fileBarVisible, cancelEnabled;
};

std::string ItemText(HWND dialog, int id) {
  // Zero-filled, so a control without text gives an empty string; longer texts are cut at 511
  // characters.
  char text[512] = {};
  ::GetDlgItemTextA(dialog, id, text, sizeof text);
  return text;
}

// What is on screen once the dialog has put its latest values there.
Snapshot Take(HWND dialog) {
  ::SendMessageA(dialog, WM_TIMER, CUpdateDlg::kPresentTimer, 0);
  // SendMessageA returned only after the dialog had handled the timer message, so these reads do
  // not depend on when the next real tick comes.
  auto bar = [&](int id) { return static_cast<int>(::SendMessageA(::GetDlgItem(dialog, id), PBM_GETPOS, 0, 0)); };
  // IsWindowVisible also looks at the parent windows, so the file bar counts as visible only while
  // the dialog itself is shown.
  return {ItemText(dialog, IDC_STATUS_TEXT),
          ItemText(dialog, IDC_OVERALL_PERCENT),
          ItemText(dialog, IDC_FILE_NAME_TEXT),
          ItemText(dialog, IDC_FILE_PERCENT),
          bar(IDC_OVERALL_BAR),
          bar(IDC_FILE_BAR),
          ::IsWindowVisible(::GetDlgItem(dialog, IDC_FILE_BAR)) != FALSE,
          ::IsWindowEnabled(::GetDlgItem(dialog, IDCANCEL)) != FALSE};
}

// A job written in the test: it runs a script of posts and handshakes against the real dialog.
using Script = std::function<void(CWorker&)>;

// With UPDATER_SHOTS set to a folder, the layouts are saved there as pictures to look at.
void SaveLayout(HWND dialog, const char* name) {
  char folder[MAX_PATH] = {};
  // The call returns 0 for a variable that is not set, so ordinary runs write no pictures.
  if (::GetEnvironmentVariableA("UPDATER_SHOTS", folder, MAX_PATH) == 0) return;
  SaveWindowBitmap(dialog, std::string(folder) + "\\" + name);
}

struct ScriptedExtraction : CExtractionWorker {
  explicit ScriptedExtraction(Script script)
      : CExtractionWorker(GetUpdaterApp().m_run, &Run), m_script(std::move(script)) {}
  static UINT __cdecl Run(LPVOID param) {
    auto* self = static_cast<ScriptedExtraction*>(param);
    self->m_script(*self);
    return 0;
  }
  Script m_script;
};

struct ScriptedUpdate : CUpdateWorker {
  explicit ScriptedUpdate(Script script)
      : CUpdateWorker(GetUpdaterApp().m_run, nullptr, &Run), m_script(std::move(script)) {}
  static UINT __cdecl Run(LPVOID param) {
    auto* self = static_cast<ScriptedUpdate*>(param);
    self->m_script(*self);
    return 0;
  }
  Script m_script;
};

// The real dialog with its worker factories replaced. Both scripts must be set before RunDialog,
// because the factories copy them into the workers.
class ScriptedDialog : public CUpdateDlg {
 public:
  Script extraction;
  Script update;
  // Not owned: it is valid only as long as the dialog keeps the extraction worker.
  ScriptedExtraction* extractionWorker = nullptr;
  int selfRemovals = 0;

  // Counts the request and reports success without starting a batch.
  bool StartSelfRemoval() override {
    ++selfRemovals;
    return true;
  }

 protected:
  std::unique_ptr<CWorker> NewExtractionWorker() override {
    auto worker = std::make_unique<ScriptedExtraction>(extraction);
    extractionWorker = worker.get();
    return worker;
  }
  std::unique_ptr<CUpdateWorker> NewUpdateWorker() override { return std::make_unique<ScriptedUpdate>(update); }
};

// Closes the message dialogs that open in this process and keeps their texts.
class MessageDialogWatcher {
 public:
  MessageDialogWatcher() : m_thread([this] { Watch(); }) {}
  // Join waits for the current round of Watch to end; destroying a thread that is still joinable
  // would terminate the process.
  ~MessageDialogWatcher() {
    m_stop = true;
    m_thread.join();
  }
  // Returns a copy under the lock, since the watcher thread may still be adding texts.
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_texts;
  }

 private:
  static BOOL CALLBACK Visit(HWND window, LPARAM param) {
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    if (process == ::GetCurrentProcessId() && ::IsWindowVisible(window) &&
        ::GetDlgItem(window, IDC_MESSAGE_EDIT) != nullptr) {
      reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
    }
    return TRUE;
  }
  // A dialog is read and answered once: on a busy machine it may still be up at the next look. The
  // mark is the window's own, so that a later dialog with the same handle is new to the watcher.
  void Watch() {
    static const char kAnswered[] = "MessageDialogWatcher.answered";
    while (!m_stop) {
      std::vector<HWND> dialogs;
      ::EnumWindows(Visit, reinterpret_cast<LPARAM>(&dialogs));
      for (HWND dialog : dialogs) {
        if (::GetPropA(dialog, kAnswered) != nullptr) continue;
        ::SetPropA(dialog, kAnswered, reinterpret_cast<HANDLE>(1));
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          m_texts.push_back(ItemText(dialog, IDC_MESSAGE_EDIT));
        }
        ::PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        ::Sleep(100);
      }
      ::Sleep(20);
    }
  }
  std::atomic<bool> m_stop{false};
  std::mutex m_mutex;
  std::vector<std::string> m_texts;
  std::thread m_thread;
};

// The dialog lives on the caller's stack, so the application's pointer to it is cleared once
// DoModal returns.
void RunDialog(ScriptedDialog& dialog) {
  GetUpdaterApp().m_pMainWnd = &dialog;
  dialog.DoModal();
  GetUpdaterApp().m_pMainWnd = nullptr;
}

class UpdateDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { GetUpdaterApp().m_run.m_selfRemoval = 0; }
};

TEST_F(UpdateDialogTest, ThreeRecordRunShowsCountsAndBarsAtEveryHandshake) {
  std::vector<Snapshot> seen;
  ScriptedDialog dialog;
  dialog.extraction = [&](CWorker& worker) {
    worker.Handshake(0, 0);
    seen.push_back(Take(worker.m_hWnd));
    SaveLayout(worker.m_hWnd, "layout-extraction.bmp");
    worker.Post(1, 50);
    worker.Post(2, 0);
  };
  dialog.update = [&](CWorker& base) {
    auto& worker = static_cast<CUpdateWorker&>(base);
    worker.m_settings.fileRecordCount = 3;
    worker.Handshake(0, 3);
    seen.push_back(Take(worker.m_hWnd));
    for (int record = 1; record <= 3; ++record) {
      worker.m_currentFileName = "data\\file" + std::to_string(record) + ".bin";
      worker.Handshake(1, record);
      seen.push_back(Take(worker.m_hWnd));
      worker.Post(2, 40);
      if (record == 2) {
        ::Sleep(100);
        SaveLayout(worker.m_hWnd, "layout-update.bmp");
      }
      worker.Handshake(2, 100);
      seen.push_back(Take(worker.m_hWnd));
    }
    worker.Handshake(3, 0);
    seen.push_back(Take(worker.m_hWnd));
    worker.Post(5, 0);
  };
  MessageDialogWatcher watcher;
  RunDialog(dialog);

  ASSERT_EQ(seen.size(), 9u);
  EXPECT_EQ(seen[0].status, LoadStringById(IDS_STATUS_PREPARING));
  EXPECT_EQ(seen[0].overallPercent, "0%");
  EXPECT_FALSE(seen[0].fileBarVisible);
  EXPECT_TRUE(seen[0].cancelEnabled);
  EXPECT_EQ(seen[1].status, LoadStringById(IDS_STATUS_FILES));
  EXPECT_TRUE(seen[1].fileBarVisible);
  EXPECT_FALSE(seen[1].cancelEnabled);
  const int expectedBars[] = {0, 33, 67};
  for (int record = 0; record < 3; ++record) {
    const Snapshot& start = seen[2 + record * 2];
    const Snapshot& end = seen[3 + record * 2];
    EXPECT_EQ(start.overallPercent, std::to_string(record + 1) + "/3");
    EXPECT_EQ(start.overallBar, expectedBars[record]);
    EXPECT_EQ(start.fileName, "data\\file" + std::to_string(record + 1) + ".bin");
    EXPECT_EQ(start.filePercent, "0%");
    EXPECT_EQ(start.fileBar, 0);
    EXPECT_EQ(end.filePercent, "100%");
    EXPECT_EQ(end.fileBar, 100);
  }
  EXPECT_EQ(seen[8].overallBar, 100);
  EXPECT_EQ(seen[8].overallPercent, "3/3");
  EXPECT_TRUE(watcher.Texts().empty()) << "no completion message was set";
  EXPECT_EQ(dialog.selfRemovals, 0);
}

TEST_F(UpdateDialogTest, ProgressBelowHundredGivesNoGoAhead) {
  std::atomic<bool> released{false};
  std::vector<Snapshot> seen;
  ScriptedDialog dialog;
  dialog.extraction = [&](CWorker& worker) {
    worker.Handshake(0, 0);
    worker.Post(2, 0);
  };
  dialog.update = [&](CWorker& base) {
    auto& worker = static_cast<CUpdateWorker&>(base);
    worker.m_settings.fileRecordCount = 1;
    worker.Handshake(0, 1);
    worker.Handshake(1, 1);
    // A progress post is followed by a handshake; only the dialog's answer to (2, 100) may release it.
    std::thread late([&] {
      ::Sleep(300);
      released = true;
      worker.Post(2, 100);
    });
    worker.Post(2, 95);
    worker.Handshake(2, 95);  // the dialog must not give the go-ahead for this one
    EXPECT_TRUE(released) << "released by a go-ahead for a progress post";
    late.join();
    seen.push_back(Take(worker.m_hWnd));
    worker.Handshake(3, 0);
    worker.Post(5, 0);
  };
  MessageDialogWatcher watcher;
  RunDialog(dialog);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].filePercent, "100%");
}

// Global because a hook procedure gets no pointer of the caller's own.
std::vector<std::string> g_textsAtActivation;

// Reads the update dialog's texts at the moment it is first activated, that is shown.
LRESULT CALLBACK RecordTextsAtActivation(int code, WPARAM wParam, LPARAM lParam) {
  HWND window = reinterpret_cast<HWND>(wParam);
  // The empty check keeps the first activation only, and the overall bar picks out the update
  // dialog among other windows.
  if (code == HCBT_ACTIVATE && g_textsAtActivation.empty() && ::GetDlgItem(window, IDC_OVERALL_BAR) != nullptr) {
    for (int id : {IDC_STATUS_TEXT, IDC_FILE_NAME_TEXT, IDC_OVERALL_PERCENT, IDC_FILE_PERCENT}) {
      g_textsAtActivation.push_back(ItemText(window, id));
    }
  }
  return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST_F(UpdateDialogTest, PlaceholderTextsAreClearedBeforeTheDialogIsShown) {
  g_textsAtActivation.clear();
  // The hook covers this thread only, which is the one that creates the dialog in DoModal.
  HHOOK hook = ::SetWindowsHookExA(WH_CBT, RecordTextsAtActivation, nullptr, ::GetCurrentThreadId());
  ScriptedDialog dialog;
  dialog.extraction = [](CWorker& worker) {
    worker.Handshake(0, 0);
    worker.Post(2, 0);
  };
  dialog.update = [](CWorker& worker) {
    worker.Handshake(0, 0);
    worker.Handshake(3, 0);
    worker.Post(5, 0);
  };
  MessageDialogWatcher watcher;
  RunDialog(dialog);
  ::UnhookWindowsHookEx(hook);
  // Four empty strings are required, so the test also fails if the hook never saw the dialog.
  EXPECT_EQ(g_textsAtActivation, (std::vector<std::string>{"", "", "", ""}));
}

TEST_F(UpdateDialogTest, CancelDuringExtractionEndsWithTheCancelMessageAndTheBatch) {
  ScriptedDialog dialog;
  dialog.extraction = [](CWorker& worker) {
    worker.Handshake(0, 0);
    ::PostMessageA(worker.m_hWnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    for (int i = 0; i < 500 && !worker.IsCancelRequested(); ++i) ::Sleep(10);
    worker.Post(3, worker.IsCancelRequested() ? 1 : 100);
  };
  MessageDialogWatcher watcher;
  GetUpdaterApp().m_run.m_lastOsError = 0;
  RunDialog(dialog);
  ASSERT_EQ(watcher.Texts().size(), 1u);
  EXPECT_EQ(watcher.Texts()[0], LoadStringById(IDS_CANCELLED) + "(1:0)");
  EXPECT_EQ(dialog.selfRemovals, 1) << "after a cancel the batch always starts";
}

TEST_F(UpdateDialogTest, CancelDuringTheUpdateDoesNothing) {
  // Starts as true, so the test fails if the script never gets as far as reading the real value.
  std::atomic<bool> extractionCancelled{true};
  ScriptedDialog dialog;
  dialog.extraction = [](CWorker& worker) {
    worker.Handshake(0, 0);
    worker.Post(2, 0);
  };
  dialog.update = [&](CWorker& worker) {
    worker.Handshake(0, 0);
    ::SendMessageA(worker.m_hWnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    worker.Handshake(3, 0);  // the dialog still answers: it has not ended
    extractionCancelled = dialog.extractionWorker->IsCancelRequested();
    EXPECT_FALSE(worker.IsCancelRequested());
    worker.Post(5, 0);
  };
  MessageDialogWatcher watcher;
  RunDialog(dialog);
  EXPECT_FALSE(extractionCancelled);
  EXPECT_TRUE(watcher.Texts().empty());
}

TEST_F(UpdateDialogTest, CloseWhileTheJobRunsKeepsItsWorkerAndCancelsTheExtraction) {
  ScriptedDialog dialog;
  dialog.extraction = [](CWorker& worker) {
    worker.Handshake(0, 0);
    ::PostMessageA(worker.m_hWnd, WM_CLOSE, 0, 0);  // Alt+F4
    for (int i = 0; i < 500 && !worker.IsCancelRequested(); ++i) ::Sleep(10);
    ::Sleep(100);
    // The worker must still be alive here: the dialog may not release it under its job.
    worker.Post(3, worker.IsCancelRequested() ? 1 : 100);
  };
  MessageDialogWatcher watcher;
  GetUpdaterApp().m_run.m_lastOsError = 0;
  RunDialog(dialog);
  const std::vector<std::string> texts = watcher.Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], LoadStringById(IDS_CANCELLED) + "(1:0)");
}

TEST_F(UpdateDialogTest, EnterDoesNotEndTheDialogWhileAJobRuns) {
  // Stays false if either IDOK ends the dialog, because the update's first handshake is then not
  // answered.
  std::atomic<bool> answered{false};
  ScriptedDialog dialog;
  dialog.extraction = [](CWorker& worker) {
    worker.Handshake(0, 0);
    ::SendMessageA(worker.m_hWnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    worker.Post(2, 0);
  };
  dialog.update = [&](CWorker& worker) {
    ::SendMessageA(worker.m_hWnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    worker.Handshake(0, 0);  // answered only while the dialog still runs
    answered = true;
    worker.Handshake(3, 0);
    worker.Post(5, 0);
  };
  MessageDialogWatcher watcher;
  RunDialog(dialog);
  EXPECT_TRUE(answered);
}

TEST_F(UpdateDialogTest, UpdateFailureNamesTheFileAndTheNoteWhereTheyBelong) {
  struct Case {
    int code;
    std::string expectedTail;
  };
  const Case cases[] = {
      {305, "\r\ndata\\third.bin\r\nSee the manual."},
      {506, "\r\nSee the manual."},
      {600, ""},
      {203, "\r\n\r\nSee the manual."},
  };
  for (const Case& c : cases) {
    ScriptedDialog dialog;
    dialog.extraction = [](CWorker& worker) {
      worker.Handshake(0, 0);
      worker.Post(2, 0);
    };
    dialog.update = [&](CWorker& base) {
      auto& worker = static_cast<CUpdateWorker&>(base);
      worker.m_settings.errorNote = "See the manual.";
      if (c.code != 203) worker.m_currentFileName = "data\\third.bin";
      GetUpdaterApp().m_run.m_lastOsError = 5;
      worker.Post(6, c.code);
    };
    GetUpdaterApp().m_run.m_selfRemoval = 1;
    MessageDialogWatcher watcher;
    RunDialog(dialog);
    const std::string head = "(" + std::to_string(c.code) + ":5)";
    const std::vector<std::string> texts = watcher.Texts();
    ASSERT_EQ(texts.size(), 1u) << c.code;
    const std::string& text = texts[0];
    ASSERT_NE(text.find(head), std::string::npos) << c.code;
    EXPECT_EQ(text.substr(text.find(head) + head.size()), c.expectedTail) << c.code;
    EXPECT_EQ(dialog.selfRemovals, 1) << "the flag is set";
  }
}

// Two final messages, as a version check with a code of its own sends them (its code, then 1),
// in each order of arrival against the dialog's ending: each is shown in its turn, then the run
// ends once, with its batch.
TEST_F(UpdateDialogTest, EveryFinalMessageIsShownInItsTurnAndTheRunEndsOnce) {
  struct Arrival {
    const char* name;
    std::function<void(CUpdateWorker&, MessageDialogWatcher&)> posts;
    std::vector<int> shownCodes;
  };
  const auto waitForClosedMessages = [](MessageDialogWatcher& watcher, size_t count) {
    for (int i = 0; i < 1000 && watcher.Texts().size() < count; ++i) ::Sleep(10);
    // Closed, and the dialog's loop gone on past it.
    ::Sleep(500);
  };
  const Arrival arrivals[] = {
      {"TheSecondWhileTheFirstIsOpen",
       [](CUpdateWorker& worker, MessageDialogWatcher&) {
         worker.Post(6, 601);
         worker.Post(6, 1);
       },
       {601, 1}},
      {"TheSecondAfterTheFirstWasClosed",
       [&](CUpdateWorker& worker, MessageDialogWatcher& watcher) {
         worker.Post(6, 601);
         waitForClosedMessages(watcher, 1);
         worker.Post(6, 1);
       },
       {601, 1}},
      {"AMessageAfterTheEndOfAnUpdateWithoutCompletionMessage",
       [](CUpdateWorker& worker, MessageDialogWatcher&) {
         worker.Post(5, 0);
         worker.Post(6, 1);
       },
       {1}},
      {"AMessageLongAfterTheEndOfAnUpdateWithoutCompletionMessage",
       [](CUpdateWorker& worker, MessageDialogWatcher&) {
         worker.Post(5, 0);
         ::Sleep(500);
         worker.Post(6, 1);
       },
       {1}},
  };
  for (const Arrival& arrival : arrivals) {
    MessageDialogWatcher watcher;
    ScriptedDialog dialog;
    dialog.extraction = [](CWorker& worker) {
      worker.Handshake(0, 0);
      worker.Post(2, 0);
    };
    dialog.update = [&](CWorker& base) { arrival.posts(static_cast<CUpdateWorker&>(base), watcher); };
    GetUpdaterApp().m_run.m_selfRemoval = 1;
    GetUpdaterApp().m_run.m_lastOsError = 0;
    RunDialog(dialog);
    std::vector<std::string> expected;
    for (const int code : arrival.shownCodes) {
      expected.push_back(code == 1 ? LoadStringById(IDS_CANCELLED) + "(1:0)" : "(" + std::to_string(code) + ":0)");
    }
    const std::vector<std::string> texts = watcher.Texts();
    ASSERT_EQ(texts.size(), expected.size()) << arrival.name;
    for (size_t i = 0; i < texts.size(); ++i) {
      EXPECT_NE(texts[i].find(expected[i]), std::string::npos) << arrival.name << ": " << texts[i];
    }
    EXPECT_EQ(dialog.selfRemovals, 1) << arrival.name;
  }
}

}  // namespace
