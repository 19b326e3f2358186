// Answers this process's message boxes from a thread of its own, as a user would, and records
// what each box showed and when.
#pragma once
#include <windows.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct SeenBox {
  std::string caption;
  std::string text;  // the message, control 0xFFFF
  DWORD tick;        // GetTickCount when the box was found
  int pressed;       // the button pressed
};

class BoxAnswerer {
 public:
  // answers: the buttons to press in turn (IDYES, IDNO, IDOK); when they are used up, No where
  // the box has it, otherwise OK.
  explicit BoxAnswerer(std::vector<int> answers = {});
  ~BoxAnswerer();
  BoxAnswerer(const BoxAnswerer&) = delete;
  BoxAnswerer& operator=(const BoxAnswerer&) = delete;

  std::vector<SeenBox> Seen() const;
  // Waits up to timeout ms until count boxes have been answered.
  bool WaitForBoxes(size_t count, DWORD timeout) const;

 private:
  void Watch();
  void Answer(HWND box);

  mutable std::mutex m_lock;
  std::deque<int> m_answers;
  std::vector<SeenBox> m_seen;
  std::vector<HWND> m_answered;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};
