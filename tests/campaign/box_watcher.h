// Answers this process's message boxes from a thread of its own, as a patient user would: Yes to
// a confirmation, No to the retry and wait questions (each would otherwise come again), OK to
// the rest. Polls briefly, so that a campaign loses little time on each box.
#pragma once
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

class BoxWatcher {
 public:
  BoxWatcher();
  ~BoxWatcher();
  BoxWatcher(const BoxWatcher&) = delete;
  BoxWatcher& operator=(const BoxWatcher&) = delete;

  // Boxes answered so far.
  long Answered() const { return m_answered.load(); }

 private:
  void Watch();
  void Answer(HWND box);

  std::string m_retryQuestion;
  std::string m_waitQuestion;
  HWND m_lastAnswered = nullptr;
  std::atomic<long> m_answered{0};
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};
