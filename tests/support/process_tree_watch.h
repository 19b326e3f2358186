// The processes a program starts, each seen as it is created: a child that starts and ends
// between two looks at the system's process list (a batch with nothing to wait for) is still
// seen. The program runs in a job whose completion port reports every new process; a handle to
// each is opened at once, so that its name and parent can be read after it has ended.
#pragma once
#include <windows.h>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/processes.h"

class ProcessTreeWatch {
 public:
  ProcessTreeWatch();
  ~ProcessTreeWatch();
  ProcessTreeWatch(const ProcessTreeWatch&) = delete;
  ProcessTreeWatch& operator=(const ProcessTreeWatch&) = delete;

  // Puts process, started suspended and not yet resumed, in the watched job; false where the
  // system refuses it (the program then runs unwatched).
  bool Adopt(HANDLE process);
  // The processes created so far whose parent is the given process, with their executables' names.
  std::vector<ChildProcess> ChildrenOf(DWORD parent);

 private:
  struct Seen {
    HANDLE process;
    DWORD parent;
  };
  void Listen();

  HANDLE m_job = nullptr;
  HANDLE m_port = nullptr;
  std::thread m_listener;
  std::mutex m_lock;
  std::map<DWORD, Seen> m_seen;
};
