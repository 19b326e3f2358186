/*
 * Finds a process's children in a system snapshot, ends the cmd.exe ones among them, and offers an
 * elevation check and a polling wait.
 */
#include "tests/support/processes.h"

#include <tlhelp32.h>

#include "framework/handles.h"

std::vector<ChildProcess> ChildProcesses(DWORD parent) {
  std::vector<ChildProcess> children;
  CHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.IsValid()) return children;
  PROCESSENTRY32 entry = {};
  // Process32First fails unless dwSize holds the structure's size.
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32First(snapshot.Get(), &entry); more; more = ::Process32Next(snapshot.Get(), &entry)) {
    if (entry.th32ParentProcessID == parent) children.push_back({entry.th32ProcessID, entry.szExeFile});
  }
  return children;
}

void EndBatches(DWORD parent, DWORD waitMs) {
  for (const ChildProcess& child : ChildProcesses(parent)) {
    if (_stricmp(child.name.c_str(), "cmd.exe") != 0) continue;
    // The wait after the termination needs SYNCHRONIZE; a child that can't be opened is skipped.
    CHandle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, child.id));
    if (!process.IsValid()) continue;
    ::TerminateProcess(process.Get(), 0);
    ::WaitForSingleObject(process.Get(), waitMs);
  }
}

bool IsElevated() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation = {};
  DWORD size = 0;
  const BOOL read = ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
  ::CloseHandle(token);
  return read && elevation.TokenIsElevated != 0;
}

bool WaitFor(const std::function<bool()>& condition, DWORD timeoutMs, DWORD pollMs) {
  const DWORD start = ::GetTickCount();
  while (!condition()) {
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms. As the condition is looked at first, even a timeout of 0 gives it one try.
    if (::GetTickCount() - start > timeoutMs) return false;
    ::Sleep(pollMs);
  }
  return true;
}
