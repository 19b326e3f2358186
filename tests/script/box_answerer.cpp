#include "tests/script/box_answerer.h"

#include <algorithm>

namespace {

constexpr DWORD kPollInterval = 20;

struct Search {
  DWORD process;
  std::vector<HWND> boxes;
};

BOOL CALLBACK CollectBox(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  DWORD process = 0;
  ::GetWindowThreadProcessId(window, &process);
  char className[16] = {};
  ::GetClassNameA(window, className, sizeof className);
  // #32770 is the window class of Windows dialogs, message boxes among them.
  if (process == search->process && std::string(className) == "#32770" && ::IsWindowVisible(window)) {
    search->boxes.push_back(window);
  }
  return TRUE;
}

}  // namespace

// m_thread is declared last, so the members that Watch uses exist before the thread starts.
BoxAnswerer::BoxAnswerer(std::vector<int> answers)
    : m_answers(answers.begin(), answers.end()), m_thread(&BoxAnswerer::Watch, this) {}

BoxAnswerer::~BoxAnswerer() {
  m_stop = true;
  m_thread.join();
}

std::vector<SeenBox> BoxAnswerer::Seen() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_seen;
}

bool BoxAnswerer::WaitForBoxes(size_t count, DWORD timeout) const {
  const DWORD start = ::GetTickCount();
  while (Seen().size() < count) {
    if (::GetTickCount() - start > timeout) return false;
    ::Sleep(kPollInterval);
  }
  return true;
}

void BoxAnswerer::Watch() {
  while (!m_stop) {
    Search search = {::GetCurrentProcessId(), {}};
    ::EnumWindows(&CollectBox, reinterpret_cast<LPARAM>(&search));
    {
      // A box that has gone may hand its handle to a later one.
      std::lock_guard<std::mutex> guard(m_lock);
      m_answered.erase(std::remove_if(m_answered.begin(), m_answered.end(), [](HWND box) { return !::IsWindow(box); }),
                       m_answered.end());
    }
    for (HWND box : search.boxes) Answer(box);
    ::Sleep(kPollInterval);
  }
}

void BoxAnswerer::Answer(HWND box) {
  SeenBox seen;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (std::find(m_answered.begin(), m_answered.end(), box) != m_answered.end()) return;
    // Marked before the click is posted: the box stays open until its own thread handles the
    // click, and the next poll would otherwise answer it twice.
    m_answered.push_back(box);
    if (!m_answers.empty()) {
      seen.pressed = m_answers.front();
      m_answers.pop_front();
    } else {
      seen.pressed = ::GetDlgItem(box, IDNO) != nullptr ? IDNO : IDOK;
    }
  }
  seen.tick = ::GetTickCount();
  // The lock is free again here, since reading a window's text sends a message to the box's thread
  // and waits for it.
  char text[4096] = {};
  ::GetWindowTextA(box, text, sizeof text);
  seen.caption = text;
  // Keeps the caption from being recorded as the message if the control cannot be read.
  text[0] = '\0';
  ::GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
  seen.text = text;
  ::PostMessageA(box, WM_COMMAND, MAKEWPARAM(seen.pressed, BN_CLICKED),
                 reinterpret_cast<LPARAM>(::GetDlgItem(box, seen.pressed)));
  std::lock_guard<std::mutex> guard(m_lock);
  m_seen.push_back(seen);
}
