/*
 * Puts a program in a job object whose completion port reports each new process, and keeps a
 * handle and the parent's id for those it manages to open. The constructor builds job, port and
 * listener thread in that order; Adopt works only once the thread runs. Listen fills m_seen on
 * that thread while ChildrenOf reads it from the caller's, so both take m_lock.
 */
#include "tests/support/process_tree_watch.h"

#include <winternl.h>

#include <string>

namespace {

// Tells the listener to stop; no job message has this key.
constexpr ULONG_PTR kStopKey = 0;
constexpr ULONG_PTR kJobKey = 1;

DWORD ParentOf(HANDLE process) {
  using QueryFunction = LONG(WINAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
  static const auto query = reinterpret_cast<QueryFunction>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtQueryInformationProcess")));
  PROCESS_BASIC_INFORMATION information = {};
  // The query returns an NTSTATUS, where 0 is success; on failure the parent is reported as 0.
  if (query == nullptr || query(process, ProcessBasicInformation, &information, sizeof information, nullptr) != 0) {
    return 0;
  }
  return static_cast<DWORD>(information.InheritedFromUniqueProcessId);
}

std::string ExecutableName(HANDLE process) {
  char path[MAX_PATH] = {};
  DWORD size = MAX_PATH;
  if (!::QueryFullProcessImageNameA(process, 0, path, &size)) return "";
  const std::string full(path, size);
  // Without a backslash find_last_of gives npos, and npos + 1 wraps to 0, so the whole text is
  // kept.
  return full.substr(full.find_last_of('\\') + 1);
}

}  // namespace

ProcessTreeWatch::ProcessTreeWatch() {
  m_job = ::CreateJobObjectA(nullptr, nullptr);
  m_port = ::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  // Returning early leaves m_listener unstarted, which Adopt answers with false and the destructor
  // takes as nothing to stop.
  if (m_job == nullptr || m_port == nullptr) return;
  JOBOBJECT_ASSOCIATE_COMPLETION_PORT association = {reinterpret_cast<PVOID>(kJobKey), m_port};
  if (!::SetInformationJobObject(m_job, JobObjectAssociateCompletionPortInformation, &association,
                                 sizeof association)) {
    return;
  }
  m_listener = std::thread([this] { Listen(); });
}

ProcessTreeWatch::~ProcessTreeWatch() {
  // The listener uses m_port and m_seen, so it must have ended before their handles are closed;
  // after the join m_seen needs no lock.
  if (m_listener.joinable()) {
    ::PostQueuedCompletionStatus(m_port, 0, kStopKey, nullptr);
    m_listener.join();
  }
  for (const auto& [id, seen] : m_seen) ::CloseHandle(seen.process);
  if (m_port != nullptr) ::CloseHandle(m_port);
  if (m_job != nullptr) ::CloseHandle(m_job);
}

bool ProcessTreeWatch::Adopt(HANDLE process) {
  return m_listener.joinable() && ::AssignProcessToJobObject(m_job, process) != FALSE;
}

void ProcessTreeWatch::Listen() {
  for (;;) {
    DWORD message = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED detail = nullptr;
    if (!::GetQueuedCompletionStatus(m_port, &message, &key, &detail, INFINITE) || key == kStopKey) return;
    if (message != JOB_OBJECT_MSG_NEW_PROCESS) continue;
    // For this job message the OVERLAPPED pointer is really the process id and must not be
    // dereferenced.
    const DWORD id = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(detail));
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_QUERY_INFORMATION, FALSE, id);
    if (process == nullptr) continue;
    const DWORD parent = ParentOf(process);
    std::lock_guard<std::mutex> guard(m_lock);
    // An id already in the map keeps its first handle, so the new one is closed here instead of
    // leaking.
    if (!m_seen.emplace(id, Seen{process, parent}).second) ::CloseHandle(process);
  }
}

std::vector<ChildProcess> ProcessTreeWatch::ChildrenOf(DWORD parent) {
  std::vector<ChildProcess> children;
  std::lock_guard<std::mutex> guard(m_lock);
  for (const auto& [id, seen] : m_seen) {
    if (seen.parent != parent) continue;
    const std::string name = ExecutableName(seen.process);
    if (!name.empty()) children.push_back({id, name});
  }
  return children;
}
