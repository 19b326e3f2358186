/*
 * Polls for this process's visible dialog boxes and posts a button press to each new one. The
 * constructor loads the two question texts and starts Watch, which collects boxes through
 * CollectBox and hands them to Answer; the destructor sets m_stop and joins. Once the thread runs,
 * m_lastAnswered is used by that thread alone, so it needs no lock.
 */
#include "tests/campaign/box_watcher.h"

#include "common/resource_ids.h"
#include "framework/string_table.h"
#include "tests/campaign/process_usage.h"

namespace {

constexpr DWORD kPollInterval = 5;
constexpr size_t kMaxBoxes = 8;

struct Found {
  DWORD process;
  HWND boxes[kMaxBoxes];
  size_t count;
};

BOOL CALLBACK CollectBox(HWND window, LPARAM param) {
  auto* found = reinterpret_cast<Found*>(param);
  DWORD process = 0;
  ::GetWindowThreadProcessId(window, &process);
  if (process != found->process || found->count == kMaxBoxes || !::IsWindowVisible(window)) return TRUE;
  char className[16] = {};
  ::GetClassNameA(window, className, sizeof className);
  // The system's own class for dialogs, message boxes included.
  if (lstrcmpA(className, "#32770") == 0) found->boxes[found->count++] = window;
  return TRUE;
}

}  // namespace

// m_thread is declared last, so the thread starts after the texts, m_stop and m_lastAnswered have
// been set.
BoxWatcher::BoxWatcher()
    : m_retryQuestion(LoadStringById(IDS_RETRY_QUESTION)),
      m_waitQuestion(LoadStringById(IDS_WAIT_QUESTION)),
      m_thread(&BoxWatcher::Watch, this) {}

BoxWatcher::~BoxWatcher() {
  m_stop = true;
  m_thread.join();
}

void BoxWatcher::Watch() {
  while (!m_stop) {
    {
      const UsageQuietZone quiet;
      Found found = {::GetCurrentProcessId(), {}, 0};
      ::EnumWindows(&CollectBox, reinterpret_cast<LPARAM>(&found));
      // Once the answered box has gone its handle is forgotten, because the system may give the
      // same value to a later box.
      bool lastStillUp = false;
      for (size_t i = 0; i < found.count; ++i) lastStillUp = lastStillUp || found.boxes[i] == m_lastAnswered;
      if (!lastStillUp) m_lastAnswered = nullptr;
      for (size_t i = 0; i < found.count; ++i) Answer(found.boxes[i]);
    }
    ::WaitForSingleObject(::GetCurrentThread(), kPollInterval);
  }
}

void BoxWatcher::Answer(HWND box) {
  // A box keeps its handle until it has gone; pressing twice would answer the next one.
  if (box == m_lastAnswered) return;
  char text[2048] = {};
  ::GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
  int button = IDOK;
  if (::GetDlgItem(box, IDYES) != nullptr) {
    const bool repeats = m_retryQuestion == text || m_waitQuestion == text;
    button = repeats ? IDNO : IDYES;
  }
  m_lastAnswered = box;
  ::PostMessageA(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(box, button)));
  ++m_answered;
}
