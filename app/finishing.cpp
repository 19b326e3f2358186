#include "app/finishing.h"

#include <windows.h>

#include <string>
#include <vector>

#include "app/updater_app.h"
#include "common/own_executable.h"
#include "common/paths.h"
#include "framework/handles.h"
#include "script/product_key.h"
#include "script/update_worker.h"

namespace {

// The longest line the command interpreter reads.
constexpr size_t kMaxBatchLine = 8191;

std::string BatchFilePath() { return AppendToFolder(GetUpdaterApp().m_run.m_workFolder, kSelfRemovalBatchName); }

// The command interpreter expands %...% even inside quotes; %% stands for one %. No byte of a
// double-byte character is a %, so the doubling is safe in every code page the system uses.
std::string EscapePercent(const std::string& path) {
  std::string escaped;
  for (char c : path) {
    escaped += c;
    if (c == '%') escaped += '%';
  }
  return escaped;
}

// text in codePage when it converts there and back unchanged: no character replaced by "?" or
// by a look-alike ("¥" by "\" in code page 932).
bool ExactlyInCodePage(const std::wstring& text, UINT codePage, std::string& converted) {
  if (text.empty()) return false;
  BOOL usedDefault = FALSE;
  const int length = ::WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, &usedDefault);
  if (length <= 0 || usedDefault) return false;
  std::string bytes(length, '\0');
  ::WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()), bytes.data(),
                        length, nullptr, &usedDefault);
  if (usedDefault) return false;
  const int back = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
  if (back != static_cast<int>(text.size())) return false;
  std::wstring roundTrip(back, L'\0');
  ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), length, roundTrip.data(), back);
  if (roundTrip != text) return false;
  converted = bytes;
  return true;
}

std::wstring ShortPath(const std::wstring& path) {
  const DWORD size = ::GetShortPathNameW(path.c_str(), nullptr, 0);
  if (size == 0) return L"";
  std::wstring shortPath(size, L'\0');
  const DWORD length = ::GetShortPathNameW(path.c_str(), shortPath.data(), size);
  if (length == 0 || length >= size) return L"";
  shortPath.resize(length);
  return shortPath;
}

std::wstring Widened(const std::string& text) {
  const int length = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(length > 0 ? length : 0, L'\0');
  if (length > 0) ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

// The work folder's parent and the folder's own name. The batch is started from the parent by
// the folder's name, which must hold letters and digits only ("orba" and hexadecimal digits), so
// that the interpreter's command line holds nothing it could expand or split.
bool SplitWorkFolder(const std::string& workFolder, std::wstring& parent, std::wstring& name) {
  const std::wstring folder = Widened(AppendToFolder(workFolder, ""));
  if (folder.size() < 2) return false;
  const size_t slash = folder.find_last_of(L'\\', folder.size() - 2);
  if (slash == std::wstring::npos) return false;
  name = folder.substr(slash + 1, folder.size() - slash - 2);
  parent = folder.substr(0, slash + 1);
  if (name.empty()) return false;
  for (wchar_t c : name) {
    const bool plain = (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
    if (!plain) return false;
  }
  return true;
}

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// CreateProcessA may write into its command line.
bool StartProcess(std::string commandLine, DWORD flags, STARTUPINFOA& startup, PROCESS_INFORMATION& process) {
  return ::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &startup,
                          &process) != FALSE;
}

}  // namespace

void StartFollowUpProgram(const CUpdateWorker& worker) {
  if (worker.m_settings.followUpProgram.empty()) return;
  CWinApp* app = AfxGetApp();
  app->BeginWaitCursor();
  std::string installFolder;
  LookUpInstallFolder(worker, installFolder);
  // Quoted, so that a folder with blanks cannot start another program in its place.
  std::string commandLine = Quoted(AppendToFolder(installFolder, worker.m_settings.followUpProgram));
  const std::string& followUpCommand = GetUpdaterApp().m_run.m_followUpCommand;
  if (!followUpCommand.empty()) commandLine = followUpCommand;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  StartProcess(commandLine, NORMAL_PRIORITY_CLASS, startup, process);
  CHandle thread(process.hThread);
  CHandle processHandle(process.hProcess);
  app->EndWaitCursor();
}

bool NameForBatch(const std::wstring& path, UINT codePage, std::string& name) {
  std::string converted;
  if (!ExactlyInCodePage(path, codePage, converted) && !ExactlyInCodePage(ShortPath(path), codePage, converted)) {
    return false;
  }
  name = EscapePercent(converted);
  return true;
}

bool FormSelfRemovalBatch(const std::string& executable, std::vector<std::string>& lines) {
  const std::string program = "\"" + executable + "\"";
  lines = {
      "@echo off\r\n",
      // Whatever the registry says: with delayed expansion a "!" in a name would be read as a
      // variable's start.
      "setlocal DisableDelayedExpansion\r\n",
      "set orbaTries=0\r\n",
      ":Repeat\r\n",
      // /f: a read-only executable would otherwise never go.
      "del /f /q " + program + " >nul 2>nul\r\n",
      "if not exist " + program + " goto Removed\r\n",
      // Given up after about a minute: the executable may be held by a program that never lets go.
      "set /a orbaTries+=1 >nul\r\n",
      "if %orbaTries% geq " + std::to_string(kSelfRemovalTries) + " goto Removed\r\n",
      // The full path: the current folder, the temporary folder, is searched before the path.
      "\"%SystemRoot%\\System32\\ping.exe\" -n 2 127.0.0.1 >nul\r\n",
      "goto Repeat\r\n",
      ":Removed\r\n",
      // One line: the interpreter reads no further line of a deleted batch, but ends the one it
      // has read. The folder goes only when empty, so that no file the run did not make is lost.
      // Where the interpreter holds its batch open to the end, the command line that started it
      // removes the folder once the batch has returned.
      "del \"%~f0\" >nul 2>nul & rd \"%~dp0\" >nul 2>nul\r\n",
  };
  for (const std::string& line : lines) {
    if (line.size() - 2 > kMaxBatchLine) return false;
  }
  return true;
}

bool WriteSelfRemovalBatch() {
  // Without a work folder the batch would land in whatever folder is current.
  const std::string& workFolder = GetUpdaterApp().m_run.m_workFolder;
  std::wstring parent;
  std::wstring folderName;
  if (workFolder.empty() || !SplitWorkFolder(workFolder, parent, folderName)) return false;
  // A path that the interpreter would read as another file's gets no batch: the executable stays.
  std::string executable;
  if (!NameForBatch(OwnExecutablePath(), GetOEMCP(), executable)) return false;
  std::vector<std::string> lines;
  if (!FormSelfRemovalBatch(executable, lines)) return false;

  const std::string batchPath = BatchFilePath();
  const DWORD attributes = ::GetFileAttributesA(batchPath.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    ::SetFileAttributesA(batchPath.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  CHandle file(::CreateFileA(batchPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.IsValid()) return false;
  for (const std::string& line : lines) {
    DWORD written = 0;
    if (!::WriteFile(file.Get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr) ||
        written != line.size()) {
      // A batch cut short could loop or stop half-way: none rather than part of one.
      file.Close();
      ::DeleteFileA(batchPath.c_str());
      return false;
    }
  }
  return true;
}

bool StartSelfRemovalBatch() {
  if (!WriteSelfRemovalBatch()) return false;
  std::wstring parent;
  std::wstring folderName;
  if (!SplitWorkFolder(GetUpdaterApp().m_run.m_workFolder, parent, folderName)) return false;
  // The system's own interpreter, not one found along a search path; /d: no AutoRun commands,
  // /v:off: no delayed expansion. The command line holds only the folder's plain name.
  wchar_t systemFolder[MAX_PATH] = {};
  const UINT length = ::GetSystemDirectoryW(systemFolder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  const std::wstring interpreter = std::wstring(systemFolder) + L"\\cmd.exe";
  const std::wstring batchName(kSelfRemovalBatchName, kSelfRemovalBatchName + sizeof kSelfRemovalBatchName - 1);
  std::wstring commandLine = L"cmd.exe /d /v:off /q /s /c \"call " + folderName + L"\\" + batchName + L" & rd " +
                             folderName + L" >nul 2>nul\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process = {};
  if (!::CreateProcessW(interpreter.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_SUSPENDED | IDLE_PRIORITY_CLASS, nullptr, parent.c_str(), &startup, &process)) {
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
  GetUpdaterApp().m_run.m_selfRemovalStarted = true;
  return true;
}
