#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/message_dialog.h"
#include "app/messages.h"
#include "app/update_dialog.h"
#include "app/updater_app.h"
#include "common/error_codes.h"
#include "common/resource_ids.h"
#include "package/extraction_worker.h"
#include "tests/script/update_run_fixture.h"
#include "tests/support/processes.h"

namespace {

// An extraction that has already left the script in the work folder.
struct FinishedExtraction : CExtractionWorker {
  FinishedExtraction() : CExtractionWorker(GetUpdaterApp().m_run, &Run) {}
  static UINT __cdecl Run(LPVOID param) {
    auto* self = static_cast<FinishedExtraction*>(param);
    self->Handshake(0, 0);
    self->Post(2, 0);
    return 0;
  }
};

// The real update dialog with the real update worker; only the extraction and the batch are
// stood in for (the batch would delete the test program).
class DriverDialog : public CUpdateDlg {
 public:
  std::atomic<int> selfRemovals{0};
  bool StartSelfRemoval() override {
    ++selfRemovals;
    return true;
  }

 protected:
  std::unique_ptr<CWorker> NewExtractionWorker() override { return std::make_unique<FinishedExtraction>(); }
};

BOOL CALLBACK CollectMessageDialog(HWND window, LPARAM param) {
  DWORD process = 0;
  ::GetWindowThreadProcessId(window, &process);
  if (process == ::GetCurrentProcessId() && ::IsWindowVisible(window) &&
      ::GetDlgItem(window, IDC_MESSAGE_EDIT) != nullptr) {
    reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
  }
  return TRUE;
}

// The open message dialogs, top of the z-order first; returns the top one or null.
HWND MessageDialogsOf(std::vector<HWND>& found) {
  found.clear();
  ::EnumWindows(&CollectMessageDialog, reinterpret_cast<LPARAM>(&found));
  return found.empty() ? nullptr : found.front();
}

std::string EditText(HWND dialog) {
  char text[2048] = {};
  ::GetDlgItemTextA(dialog, IDC_MESSAGE_EDIT, text, sizeof text);
  return text;
}

void Close(HWND dialog) { ::PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); }

// What the watcher saw of the two message dialogs.
struct Observed {
  std::vector<std::string> textsInOrderOfAppearance;
  int mostOpenAtOnce = 0;
  int selfRemovalsWithTheSecondOpen = -1;
};

// Half a second with the dialog open, counting the message dialogs open beside it.
void WatchWhileOpen(HWND dialog, Observed& observed) {
  std::vector<HWND> open;
  for (int look = 0; look < 25 && ::IsWindow(dialog); ++look) {
    MessageDialogsOf(open);
    observed.mostOpenAtOnce = std::max(observed.mostOpenAtOnce, static_cast<int>(open.size()));
    ::Sleep(20);
  }
}

TEST_F(UpdateRunTest, VersionCheckErrorThenCancelShowTwoMessagesOneAfterTheOther) {
  ::DeleteFileA((install / "Tarvo.EXE").c_str());
  script.flags = script::kFlagSelfRemoval;
  script.errorNote = "See the manual.";
  ASSERT_TRUE(WriteFileBytes(ScriptPath(), script.Build()));
  // The dialog hands its jobs the application's run.
  GetUpdaterApp().m_run = runContext;
  GetUpdaterApp().m_run.m_lastOsError = 0;

  DriverDialog dialog;
  Observed observed;
  std::thread watcher([&] {
    std::vector<HWND> open;
    HWND first = nullptr;
    if (!WaitFor([&] { return (first = MessageDialogsOf(open)) != nullptr; }, 20000, 20)) return;
    observed.textsInOrderOfAppearance.push_back(EditText(first));
    WatchWhileOpen(first, observed);
    Close(first);
    HWND second = nullptr;
    if (!WaitFor([&] { return (second = MessageDialogsOf(open)) != nullptr && second != first; }, 20000, 20)) return;
    observed.textsInOrderOfAppearance.push_back(EditText(second));
    WatchWhileOpen(second, observed);
    observed.selfRemovalsWithTheSecondOpen = dialog.selfRemovals;
    Close(second);
  });
  GetUpdaterApp().m_pMainWnd = &dialog;
  dialog.DoModal();
  GetUpdaterApp().m_pMainWnd = nullptr;
  watcher.join();

  // Neither 602 nor 1 lies in the ranges that add the file name and the note.
  const std::string versionError = CMsgDialog::NormaliseLineBreaks(MessageText(code::kInstallInfo).c_str());
  const std::string cancelled = CMsgDialog::NormaliseLineBreaks(MessageText(code::kCancelled).c_str());
  EXPECT_EQ(observed.textsInOrderOfAppearance, (Strings{versionError, cancelled}));
  EXPECT_EQ(observed.mostOpenAtOnce, 1) << "a message was shown over another";
  EXPECT_EQ(observed.selfRemovalsWithTheSecondOpen, 0) << "the batch started before the last message was closed";
  EXPECT_EQ(dialog.selfRemovals, 1) << "the batch starts once, after the last message";
  ASSERT_NE(dialog.UpdateWorker(), nullptr);
  EXPECT_TRUE(dialog.UpdateWorker()->WaitForJob(5000));
  EXPECT_FALSE(FileExists(ScriptPath()));
}

}  // namespace
