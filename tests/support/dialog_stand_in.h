// A stand-in for the update dialog: a window on a thread of its own that records the update
// worker's messages and gives the go-ahead on the handshakes, as the dialog does.
#pragma once
#include <windows.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CUpdateWorker;

struct WorkerMessage {
  WPARAM wParam;
  LPARAM lParam;
  std::string fileName;  // the worker's current file name when (1, index) arrived; empty otherwise

  bool operator==(const WorkerMessage& other) const { return wParam == other.wParam && lParam == other.lParam; }
};

class DialogStandIn {
 public:
  // Becomes the worker's target window, with the update message number.
  explicit DialogStandIn(CUpdateWorker& worker);
  ~DialogStandIn();
  DialogStandIn(const DialogStandIn&) = delete;
  DialogStandIn& operator=(const DialogStandIn&) = delete;

  // Every message handled so far, once those that this thread has posted before are handled.
  std::vector<WorkerMessage> Messages();

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void Loop(HANDLE ready);
  void Record(WPARAM wParam, LPARAM lParam);

  CUpdateWorker& m_worker;
  HWND m_hWnd = nullptr;
  HANDLE m_drained;
  std::mutex m_lock;
  std::vector<WorkerMessage> m_messages;
  std::thread m_thread;
};

// "(1, 2)" lists for test failure output.
std::string Describe(const std::vector<WorkerMessage>& messages);
