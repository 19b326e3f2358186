// Other processes as tests watch them: the children a program started, and waiting for what
// they do.
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

struct ChildProcess {
  DWORD id;
  std::string name;  // its executable's file name
};

// The processes whose parent is the given process.
std::vector<ChildProcess> ChildProcesses(DWORD parent);

// Ends, by their ids, the command interpreters that the given process started (an updater's
// self-removal batch), waiting up to waitMs for each: for a test that stops before the batch
// could end by itself.
void EndBatches(DWORD parent, DWORD waitMs);

// Whether this process runs with an elevated token: false where the system cannot tell.
bool IsElevated();

// Looks at condition every pollMs until it holds (true) or timeoutMs have gone by (false).
bool WaitFor(const std::function<bool()>& condition, DWORD timeoutMs, DWORD pollMs = 50);
