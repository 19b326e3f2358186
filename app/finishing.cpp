#include "app/finishing.h"

#include <windows.h>

#include <string>
#include <vector>

#include "app/paths.h"
#include "app/updater_app.h"
#include "framework/handles.h"
#include "script/product_key.h"
#include "script/update_worker.h"

namespace {

constexpr size_t kMaxBatchLine = MAX_PATH - 1;

std::string BatchFilePath() { return AppendToFolder(GetUpdaterApp().m_workFolder, kSelfRemovalBatchName); }

// The command interpreter expands %...% even inside quotes; %% stands for one %.
std::string EscapePercent(const std::string& path) {
  std::string escaped;
  for (char c : path) {
    escaped += c;
    if (c == '%') escaped += '%';
  }
  return escaped;
}

std::string FolderWithoutBackslash(const std::string& folder) {
  const std::string completed = AppendToFolder(folder, "");
  return completed.substr(0, completed.size() - 1);
}

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// CreateProcessA may write into its command line.
bool StartProcess(std::string commandLine, DWORD flags, STARTUPINFOA& startup, PROCESS_INFORMATION& process) {
  return ::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &startup,
                          &process) != FALSE;
}

}  // namespace

void StartFollowUpProgram(const CUpdateWorker& worker) {
  if (worker.m_followUpProgram.empty()) return;
  CWinApp* app = AfxGetApp();
  app->BeginWaitCursor();
  std::string installFolder;
  LookUpInstallFolder(worker, installFolder);
  // Quoted, so that a folder with blanks cannot start another program in its place.
  std::string commandLine = Quoted(AppendToFolder(installFolder, worker.m_followUpProgram));
  const std::string& followUpCommand = GetUpdaterApp().m_followUpCommand;
  if (!followUpCommand.empty()) commandLine = followUpCommand;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  StartProcess(commandLine, NORMAL_PRIORITY_CLASS, startup, process);
  CHandle thread(process.hThread);
  CHandle processHandle(process.hProcess);
  app->EndWaitCursor();
}

bool FormSelfRemovalBatch(const std::string& executable, const std::string& batchPath, const std::string& workFolder,
                          std::vector<std::string>& lines) {
  const std::string program = EscapePercent(executable);
  const std::string batch = EscapePercent(batchPath);
  const std::string folder = EscapePercent(FolderWithoutBackslash(workFolder));
  lines = {
      ":Repeat1\r\n",
      "del \"" + program + "\"\r\n",
      "if exist \"" + program + "\" goto Repeat1\r\n",
      ":Repeat2\r\n",
      // One line: the interpreter reads no further line of a deleted batch, but ends the one it
      // has read. The folder goes only when empty, so that no file the run did not make is lost.
      "del \"" + batch + "\" & rd \"" + folder + "\"\r\n",
      "if exist \"" + batch + "\" goto Repeat2\r\n",
  };
  // A line longer than the interpreter's line buffer would be cut: no batch rather than a wrong one.
  for (const std::string& line : lines) {
    if (line.size() > kMaxBatchLine) return false;
  }
  return true;
}

bool WriteSelfRemovalBatch() {
  // Without a work folder the batch would land in whatever folder is current.
  const std::string& workFolder = GetUpdaterApp().m_workFolder;
  if (workFolder.empty()) return false;
  const std::string batchPath = BatchFilePath();
  // A path cut short would name another file; some systems leave it without a terminator too.
  char modulePath[MAX_PATH + 1] = {};
  const DWORD moduleLength = ::GetModuleFileNameA(nullptr, modulePath, MAX_PATH);
  if (moduleLength == 0 || moduleLength >= MAX_PATH) return false;
  std::vector<std::string> lines;
  if (!FormSelfRemovalBatch(modulePath, batchPath, workFolder, lines)) return false;

  const DWORD attributes = ::GetFileAttributesA(batchPath.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    ::SetFileAttributesA(batchPath.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  CHandle file(::CreateFileA(batchPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.IsValid()) return false;
  for (const std::string& line : lines) {
    DWORD written = 0;
    ::WriteFile(file.Get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  }
  return true;
}

bool StartSelfRemovalBatch() {
  if (!WriteSelfRemovalBatch()) return false;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process = {};
  if (!StartProcess(Quoted(BatchFilePath()), CREATE_SUSPENDED | IDLE_PRIORITY_CLASS, startup, process)) {
    return false;
  }
  // The batch gets its idle priority while still suspended, and the updater raises its own
  // priority before the batch may run.
  ::SetThreadPriority(process.hThread, THREAD_PRIORITY_IDLE);
  ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
  ::SetPriorityClass(::GetCurrentProcess(), HIGH_PRIORITY_CLASS);
  ::CloseHandle(process.hProcess);
  ::ResumeThread(process.hThread);
  ::CloseHandle(process.hThread);
  GetUpdaterApp().m_selfRemovalStarted = true;
  return true;
}
