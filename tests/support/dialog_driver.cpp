#include "tests/support/dialog_driver.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "framework/handles.h"
#include "tests/support/ansi_text.h"
#include "tests/support/process_tree_watch.h"
#include "tests/support/processes.h"
#include "tests/support/thread_hold.h"
#include "tests/support/work_folders.h"

namespace {

constexpr int kStatusText = 1002;
constexpr int kFileNameText = 1003;
constexpr int kOverallPercent = 1004;
constexpr int kFilePercent = 1005;
constexpr int kOverallBar = 1000;
constexpr int kFileBar = 1001;
constexpr int kMessageEdit = 1006;
constexpr int kMessageBoxText = 0xFFFF;

// Wine's own long-lived processes: Wine starts them as children of whichever program needs one
// when none is up (the desktop when a window opens, the service manager and its services when
// the prefix wakes after a quiet spell on a busy machine). They live on past the run.
const char* const kWineSystemProcesses[] = {"explorer.exe", "services.exe", "winedevice.exe",
                                            "plugplay.exe", "svchost.exe",  "rpcss.exe"};

// The processes a run started: its children but Wine's own.
bool IsWines(const ChildProcess& child) {
  return std::any_of(std::begin(kWineSystemProcesses), std::end(kWineSystemProcesses),
                     [&](const char* name) { return _stricmp(child.name.c_str(), name) == 0; });
}

std::vector<ChildProcess> RunsChildren(DWORD parent) {
  std::vector<ChildProcess> children;
  for (const ChildProcess& child : ChildProcesses(parent)) {
    if (!IsWines(child)) children.push_back(child);
  }
  return children;
}

// Line breaks as one line feed, whatever form the control holds; then UTF-8.
std::string Normalised(const std::string& text) {
  std::string normalised;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      normalised += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      normalised += text[i];
    }
  }
  return AnsiToUtf8(normalised);
}

std::string WindowText(HWND window) {
  char buffer[4096] = {};
  ::SendMessageTimeoutA(window, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 1000,
                        nullptr);
  return Normalised(buffer);
}

std::string ItemText(HWND dialog, int id) { return WindowText(::GetDlgItem(dialog, id)); }

// The text of a static control as the system keeps it, without a message to the dialog's
// thread: quick enough to look at the progress dialog every millisecond.
std::string StaticText(HWND dialog, int id) {
  wchar_t wide[1024] = {};
  const int length = ::InternalGetWindowText(::GetDlgItem(dialog, id), wide, 1024);
  char ansi[2048] = {};
  ::WideCharToMultiByte(CP_ACP, 0, wide, length, ansi, sizeof ansi - 1, nullptr, nullptr);
  return Normalised(ansi);
}

// The bar's position, or -1 when the dialog's thread did not answer in time (a busy machine can
// keep it from its messages for a second): no position, not a position of 0.
int BarPosition(HWND dialog, int id) {
  DWORD_PTR position = 0;
  if (::SendMessageTimeoutA(::GetDlgItem(dialog, id), PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 1000, &position) == 0) {
    return -1;
  }
  return static_cast<int>(position);
}

bool IsVisibleItem(HWND dialog, int id) { return ::IsWindowVisible(::GetDlgItem(dialog, id)) != FALSE; }

struct FoundWindows {
  DWORD processId;
  std::vector<HWND> windows;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM param) {
  auto* found = reinterpret_cast<FoundWindows*>(param);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  if (owner == found->processId && ::IsWindowVisible(window)) found->windows.push_back(window);
  return TRUE;
}

bool IsProgressDialog(HWND window) { return ::GetDlgItem(window, kOverallBar) != nullptr; }

// The record-related part of the progress dialog (status, overall bar and count, file name) and
// the file bar, which changes many times per record.
struct ProgressRead {
  std::string overall;
  std::string file;
  bool answered = true;  // both bars' positions were read
};

ProgressRead ReadProgress(HWND dialog) {
  ProgressRead read;
  const int overall = BarPosition(dialog, kOverallBar);
  read.answered = overall >= 0;
  read.overall = "progress: status=\"" + StaticText(dialog, kStatusText) + "\" overall=" + std::to_string(overall) +
                 " \"" + StaticText(dialog, kOverallPercent) + "\"";
  if (IsVisibleItem(dialog, kFileBar)) {
    const int file = BarPosition(dialog, kFileBar);
    read.answered = read.answered && file >= 0;
    read.overall += " file=\"" + StaticText(dialog, kFileNameText) + "\"";
    read.file = " " + std::to_string(file) + " \"" + StaticText(dialog, kFilePercent) + "\"";
  }
  read.file += ::IsWindowEnabled(::GetDlgItem(dialog, IDCANCEL)) ? " cancel=on" : " cancel=off";
  return read;
}

// The controls are read one after the other while the dialog goes on changing them, even while
// one of its handlers sets them: a line is taken once two reads in a row agree on the record
// part, so that no line shows one record's count with the next one's name. Empty when the
// dialog does not hold still, does not answer or is going away.
std::string ProgressLine(HWND dialog) {
  ProgressRead previous = ReadProgress(dialog);
  for (int attempt = 0; attempt < 5; ++attempt) {
    ProgressRead read = ReadProgress(dialog);
    if (!::IsWindowVisible(dialog) || !previous.answered || !read.answered) return "";
    if (read.overall == previous.overall) return read.overall + read.file;
    previous = std::move(read);
  }
  return "";
}

// A message dialog carries its text in an edit control; a message box in its static text.
std::string DialogLine(HWND dialog) {
  const bool messageDialog = ::GetDlgItem(dialog, kMessageEdit) != nullptr;
  const std::string kind = messageDialog ? "message" : "box";
  const std::string text = ItemText(dialog, messageDialog ? kMessageEdit : kMessageBoxText);
  return kind + ": caption=\"" + WindowText(dialog) + "\" text=\"" + text + "\"";
}

BOOL CALLBACK FindUnpainted(HWND child, LPARAM param) {
  if (!::IsWindowVisible(child) || !::GetUpdateRect(child, nullptr, FALSE)) return TRUE;
  *reinterpret_cast<bool*>(param) = true;
  return FALSE;
}

// True once the window and its controls have no part left to paint.
bool IsPainted(HWND window) {
  if (::GetUpdateRect(window, nullptr, FALSE)) return false;
  bool unpainted = false;
  ::EnumChildWindows(window, FindUnpainted, reinterpret_cast<LPARAM>(&unpainted));
  return !unpainted;
}

// How long a dialog may stay unpainted before the driver answers it anyway and notes a fault.
constexpr DWORD kPaintWaitMs = 10000;
// Time the updater gets to handle a close before the dialog it comes with is answered.
constexpr DWORD kCloseSettleMs = 300;
// Bound on the wait for a worker's thread to end after its question has been answered.
constexpr DWORD kJobEndWaitMs = 20000;
// Bound on the wait for an ended child process to be gone.
constexpr DWORD kChildEndWaitMs = 20000;
// In slow motion, the time the progress dialog gets after each slice to show the job's latest
// state: it puts changes on the screen at once, unless its last change was less than 33 ms ago
// (then by a timer), so a slice gets at least kSettleMs and one after a change kChangeSettleMs.
constexpr DWORD kSettleMs = 5;
constexpr DWORD kChangeSettleMs = 45;
// How often threads that the dialog's thread starts are taken into the hold while it settles.
constexpr DWORD kHoldScanMs = 2;

int AnswerId(const std::string& answer) {
  if (answer == "Yes") return IDYES;
  if (answer == "No") return IDNO;
  if (answer == "Cancel") return IDCANCEL;
  return IDOK;
}

void Press(HWND dialog, int id) {
  HWND button = ::GetDlgItem(dialog, id);
  ::PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

std::vector<char> EnvironmentBlock(const DriverOptions& options) {
  std::map<std::string, std::string> variables;  // by upper-case name
  std::map<std::string, std::string> spelling;
  auto put = [&](const std::string& entry) {
    const size_t equals = entry.find('=', 1);
    if (equals == std::string::npos) return;
    std::string key = entry.substr(0, equals);
    std::string upper = key;
    for (char& c : upper) c = static_cast<char>(::toupper(static_cast<unsigned char>(c)));
    variables[upper] = entry.substr(equals + 1);
    spelling[upper] = key;
  };
  char* current = ::GetEnvironmentStringsA();
  for (const char* p = current; *p != '\0'; p += std::strlen(p) + 1) put(p);
  ::FreeEnvironmentStringsA(current);
  if (!options.workFolder.empty()) {
    put("TMP=" + options.workFolder);
    put("TEMP=" + options.workFolder);
  }
  for (const std::string& entry : options.environment) put(entry);
  std::vector<char> block;
  for (const auto& [upper, value] : variables) {
    const std::string entry = spelling[upper] + "=" + value;
    block.insert(block.end(), entry.begin(), entry.end());
    block.push_back('\0');
  }
  block.push_back('\0');
  return block;
}

ULONGLONG SystemTimeNow() {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  return (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

void Record(DriverResult& result, const std::string& line) {
  result.lines.push_back(line);
  result.times.push_back(SystemTimeNow());
}

// The null device as inheritable standard handles: the console programs that the updater starts
// (its batch echoes every line it runs) inherit them instead of the test's output.
CHandle OpenNullDevice() {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  return CHandle(::CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr));
}

// Busy for ms milliseconds: a wait on a timer ends when a busy machine gets round to it, often
// tens of milliseconds late, and the slice of a job in slow motion must stay short.
void SpinFor(DWORD ms) {
  LARGE_INTEGER frequency, start, now;
  ::QueryPerformanceFrequency(&frequency);
  ::QueryPerformanceCounter(&start);
  do {
    ::QueryPerformanceCounter(&now);
  } while ((now.QuadPart - start.QuadPart) * 1000 < static_cast<LONGLONG>(ms) * frequency.QuadPart);
}

// Waits up to waitMs in all for the children to end by themselves; the names of those that did
// not, which are then ended (a process ends some time after TerminateProcess, and the files it
// holds open go only then: a test looks at the work folder right afterwards).
std::vector<std::string> AwaitChildren(const std::map<DWORD, std::string>& children, DWORD waitMs) {
  std::vector<std::string> running;
  const DWORD start = ::GetTickCount();
  for (const auto& [id, name] : children) {
    CHandle child(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
    if (!child.IsValid()) continue;
    const DWORD spent = ::GetTickCount() - start;
    if (::WaitForSingleObject(child.Get(), spent < waitMs ? waitMs - spent : 0) != WAIT_TIMEOUT) continue;
    running.push_back(name);
    ::TerminateProcess(child.Get(), 0);
    ::WaitForSingleObject(child.Get(), kChildEndWaitMs);
  }
  return running;
}

// The limited token linked to the process's own, as a primary token; empty where there is none.
CHandle LinkedLimitedToken() {
  HANDLE own = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &own)) return CHandle();
  CHandle ownToken(own);
  TOKEN_LINKED_TOKEN linked = {};
  DWORD size = 0;
  if (!::GetTokenInformation(own, TokenLinkedToken, &linked, sizeof linked, &size)) return CHandle();
  CHandle linkedToken(linked.LinkedToken);
  HANDLE primary = nullptr;
  if (!::DuplicateTokenEx(linked.LinkedToken, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary,
                          &primary)) {
    return CHandle();
  }
  return CHandle(primary);
}

std::wstring Widened(const std::string& text) {
  std::wstring wide(text.size(), L'\0');
  wide.resize(::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                    static_cast<int>(wide.size())));
  return wide;
}

// Started by its wide name: the program's own name then reaches it unchanged, whatever the code page.
// Started suspended, so that the watch of what it starts can take it in before it runs.
bool StartProcess(const DriverOptions& options, const std::string& arguments, std::vector<char>& environment,
                  bool inherit, const STARTUPINFOA& startupA, PROCESS_INFORMATION& process) {
  const std::wstring executable = options.wideExecutable.empty() ? Widened(options.executable) : options.wideExecutable;
  std::wstring commandLine = L"\"" + executable + L"\"";
  if (!arguments.empty()) commandLine += L" " + Widened(arguments);
  const std::wstring currentFolderText = Widened(options.currentFolder);
  const wchar_t* currentFolder = options.currentFolder.empty() ? nullptr : currentFolderText.c_str();
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = startupA.dwFlags;
  startup.hStdInput = startupA.hStdInput;
  startup.hStdOutput = startupA.hStdOutput;
  startup.hStdError = startupA.hStdError;
  if (!options.unelevated) {
    return ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, inherit, CREATE_SUSPENDED,
                            environment.data(), currentFolder, &startup, &process) != FALSE;
  }
  CHandle token = LinkedLimitedToken();
  return token.IsValid() &&
         ::CreateProcessAsUserW(token.Get(), nullptr, commandLine.data(), nullptr, nullptr, inherit, CREATE_SUSPENDED,
                                environment.data(), currentFolder, &startup, &process) != FALSE;
}

// WM_CLOSE to the progress dialog while its thread is held, so that it is handled only after
// answer has let the question's thread (the job) end.
std::string CloseAsTheAnswerEndsTheJob(HWND progress, HWND question, const std::function<void()>& answer) {
  CHandle dialogThread(::OpenThread(THREAD_SUSPEND_RESUME, FALSE, ::GetWindowThreadProcessId(progress, nullptr)));
  CHandle job(::OpenThread(SYNCHRONIZE, FALSE, ::GetWindowThreadProcessId(question, nullptr)));
  if (!dialogThread.IsValid() || !job.IsValid() || ::SuspendThread(dialogThread.Get()) == static_cast<DWORD>(-1)) {
    answer();
    return "error: cannot hold the progress dialog's thread";
  }
  ::PostMessageA(progress, WM_CLOSE, 0, 0);
  answer();
  const bool ended = ::WaitForSingleObject(job.Get(), kJobEndWaitMs) == WAIT_OBJECT_0;
  ::ResumeThread(dialogThread.Get());
  return ended ? "close: posted, then the job ended before the dialog went on"
               : "error: the job did not end after the answer";
}

// The progress dialog is looked at on every turn; the list of windows, which takes longer to get,
// every kScanMs; the child processes, a snapshot of every process on the system and slow on a
// busy machine, every kChildScanMs until the last answer is given. Both take turns
// from the progress dialog, whose states a busy machine otherwise lets go by.
constexpr DWORD kScanMs = 40;
constexpr DWORD kChildScanMs = 250;

// One run of the updater under the driver: started, driven turn by turn until it ends or is
// ended, then what it leaves behind collected.
class DrivenRun {
 public:
  DrivenRun(const DriverOptions& options, DriverResult& result) : m_options(options), m_result(result) {}

  // False when the updater could not be started, which the result then says.
  bool Start();
  // Watches and answers its windows until it has ended by itself, or has been ended.
  void Drive();
  // Its exit code, the processes it started, and their end.
  void Collect();

 private:
  struct Sighting {
    DWORD time;
    std::string line;
  };

  void Kill(const std::string& line);
  // Until the progress dialog is found, the thread that will own it is the program's first.
  DWORD DialogThread() const;
  void HoldForSlowMotion();
  void ScanChildren();
  // The updater's windows to look at on this turn.
  std::vector<HWND> WindowsToLookAt(DWORD turn);
  void WatchProgress(HWND window);
  void WatchDialog(HWND window);
  void Answer(HWND window, const std::string& line);

  const DriverOptions& m_options;
  DriverResult& m_result;
  CHandle m_nullDevice;
  CHandle m_process;
  CHandle m_thread;
  DWORD m_threadId = 0;
  std::unique_ptr<ThreadHold> m_hold;
  ProcessTreeWatch m_watch;
  std::string m_temporaryFolder;
  std::set<HWND> m_answered;
  std::map<HWND, Sighting> m_firstSeen;
  std::map<DWORD, std::string> m_children;
  std::string m_lastProgress;
  size_t m_nextAnswer = 0;
  int m_screenshot = 0;
  HWND m_progressDialog = nullptr;
  bool m_otherDialogUp = false;
  DWORD m_start = 0;
  DWORD m_lastChange = 0;  // when the progress line last changed
  DWORD m_lastScan = 0;
  DWORD m_lastChildScan = 0;
};

bool DrivenRun::Start() {
  std::vector<char> environment = EnvironmentBlock(m_options);
  m_nullDevice = OpenNullDevice();
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  if (m_nullDevice.IsValid()) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = m_nullDevice.Get();
  }
  PROCESS_INFORMATION process = {};
  if (!StartProcess(m_options, m_options.arguments, environment, m_nullDevice.IsValid(), startup, process)) {
    Record(m_result, "error: cannot start " + m_options.executable);
    return false;
  }
  m_process = CHandle(process.hProcess);
  m_thread = CHandle(process.hThread);
  m_watch.Adopt(m_process.Get());
  ::ResumeThread(m_thread.Get());
  m_threadId = process.dwThreadId;
  m_result.processId = process.dwProcessId;
  m_start = ::GetTickCount();
  m_lastChange = m_start;
  m_hold = std::make_unique<ThreadHold>(process.dwProcessId);
  m_lastScan = m_start - kScanMs;
  m_lastChildScan = m_start - kChildScanMs;
  m_temporaryFolder = RunTemporaryFolder(m_options);
  return true;
}

void DrivenRun::Kill(const std::string& line) {
  Record(m_result, line);
  ::TerminateProcess(m_process.Get(), 1);
  ::WaitForSingleObject(m_process.Get(), 5000);
  m_result.killed = true;
}

DWORD DrivenRun::DialogThread() const {
  return m_progressDialog != nullptr ? ::GetWindowThreadProcessId(m_progressDialog, nullptr) : m_threadId;
}

// One slice for the job, then the hold while the dialog catches up; threads that its thread
// starts meanwhile join the hold at once.
void DrivenRun::HoldForSlowMotion() {
  if (m_hold->IsHolding()) {
    m_hold->Release();
    SpinFor(m_options.sliceMs);
  }
  const DWORD settleStart = ::GetTickCount();
  auto settled = [&] {
    const DWORD now = ::GetTickCount();
    return now - settleStart >= kSettleMs && now - m_lastChange >= kChangeSettleMs;
  };
  do {
    m_hold->HoldAllBut(DialogThread());
  } while (::WaitForSingleObject(m_process.Get(), kHoldScanMs) == WAIT_TIMEOUT && !settled());
}

void DrivenRun::ScanChildren() {
  std::vector<ChildProcess> children = RunsChildren(m_result.processId);
  for (const ChildProcess& child : m_watch.ChildrenOf(m_result.processId)) {
    if (!IsWines(child)) children.push_back(child);
  }
  for (const ChildProcess& child : children) {
    if (m_children.emplace(child.id, child.name).second) m_result.children.push_back(child.name);
  }
}

std::vector<HWND> DrivenRun::WindowsToLookAt(DWORD turn) {
  FoundWindows found{m_result.processId, {}};
  if (turn - m_lastScan < kScanMs && m_progressDialog != nullptr && ::IsWindow(m_progressDialog)) {
    found.windows.push_back(m_progressDialog);
    return found.windows;
  }
  m_lastScan = turn;
  ::EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&found));
  // Looked for once the run shows a window: before, its start-up clean-up holds other runs'
  // folders, and a copy of such a handle here would stand in the way of their removal.
  if (m_result.workFolder.empty() && !found.windows.empty()) {
    m_result.workFolder = HeldWorkFolder(m_process.Get(), m_temporaryFolder);
  }
  m_progressDialog = nullptr;
  m_otherDialogUp = false;
  for (HWND window : found.windows) {
    if (IsProgressDialog(window)) {
      m_progressDialog = window;
    } else {
      m_otherDialogUp = true;
    }
  }
  // A question of the job comes up on the job's own thread: it must not stay held.
  if (m_otherDialogUp) m_hold->Release();
  return found.windows;
}

void DrivenRun::Drive() {
  while (!m_result.killed) {
    if (m_options.slowMotion && !m_otherDialogUp && m_options.slowMotion(m_lastProgress)) {
      HoldForSlowMotion();
    } else {
      m_hold->Release();
    }
    if (::WaitForSingleObject(m_process.Get(), m_hold->IsHolding() ? 0 : m_options.pollMs) == WAIT_OBJECT_0) {
      m_result.exited = true;
      break;
    }
    const DWORD turn = ::GetTickCount();
    if (turn - m_start > m_options.timeoutMs) {
      Kill("error: timed out");
      break;
    }
    // Once the last answer is given the updater starts its batch and ends; a batch with nothing
    // to wait for ends within a moment, so from then on every turn looks.
    const bool answered = !m_options.answers.empty() && m_nextAnswer >= m_options.answers.size();
    if (answered || turn - m_lastChildScan >= kChildScanMs) {
      m_lastChildScan = turn;
      ScanChildren();
    }
    for (HWND window : WindowsToLookAt(turn)) {
      char className[64] = {};
      ::GetClassNameA(window, className, sizeof className);
      if (std::string(className) != "#32770") continue;
      if (IsProgressDialog(window)) {
        WatchProgress(window);
        if (m_result.killed) break;
      } else {
        WatchDialog(window);
      }
    }
  }
}

void DrivenRun::WatchProgress(HWND window) {
  const std::string line = ProgressLine(window);
  if (line.empty() || line == m_lastProgress) return;
  m_lastProgress = line;
  m_lastChange = ::GetTickCount();
  Record(m_result, line);
  const ProgressAction action = m_options.onProgress ? m_options.onProgress(window, line) : ProgressAction::kNone;
  if (action == ProgressAction::kPressCancel) {
    Record(m_result, "answer: CANCEL");
    Press(window, IDCANCEL);
  } else if (action == ProgressAction::kPostClose) {
    Record(m_result, "close: posted");
    ::PostMessageA(window, WM_CLOSE, 0, 0);
  } else if (action == ProgressAction::kKill) {
    Kill("killed");
  }
}

// A dialog is recorded when first seen, and answered once it has been up for the answer delay
// and is painted.
void DrivenRun::WatchDialog(HWND window) {
  if (m_answered.count(window) != 0) return;
  const DWORD now = ::GetTickCount();
  const auto sighting = m_firstSeen.find(window);
  if (sighting == m_firstSeen.end()) {
    // Its text as the player first sees it, not once it has settled.
    const std::string line = DialogLine(window);
    // A window that went away while it was read, as the progress dialog does at the run's end,
    // reads as an empty box: it is no dialog the player saw.
    if (!::IsWindow(window) || !::IsWindowVisible(window) || IsProgressDialog(window)) return;
    Record(m_result, line);
    for (const auto& [other, earlier] : m_firstSeen) {
      if (m_answered.count(other) == 0 && ::IsWindow(other) && ::IsWindowVisible(other)) {
        m_result.faults.push_back("shown over a dialog still open (" + earlier.line + "): " + line);
      }
    }
    m_firstSeen.emplace(window, Sighting{now, line});
    return;
  }
  const std::string line = sighting->second.line;
  if (now - sighting->second.time < m_options.answerDelayMs) return;
  if (!IsPainted(window)) {
    if (now - sighting->second.time < kPaintWaitMs) return;
    m_result.faults.push_back("not painted: " + line);
  }
  m_answered.insert(window);
  if (!m_options.screenshotFolder.empty()) {
    char name[32];
    std::snprintf(name, sizeof name, "dialog%d.bmp", ++m_screenshot);
    SaveWindowBitmap(window, m_options.screenshotFolder + name);
  }
  Answer(window, line);
}

// The next scripted answer, with the close of the progress dialog that comes with it.
void DrivenRun::Answer(HWND window, const std::string& line) {
  if (m_nextAnswer >= m_options.answers.size()) {
    m_result.unexpectedWindow = true;
    Record(m_result, "error: unexpected dialog");
    Press(window, IDOK);
    Press(window, IDNO);
    return;
  }
  if (m_options.beforeAnswer) m_options.beforeAnswer(line);
  const auto close = m_options.closes.find(m_nextAnswer);
  const std::string& answer = m_options.answers[m_nextAnswer++];
  auto press = [&] {
    Record(m_result, "answer: " + answer);
    Press(window, AnswerId(answer));
  };
  if (close == m_options.closes.end()) {
    press();
  } else if (m_progressDialog == nullptr) {
    Record(m_result, "error: no progress dialog to close");
    press();
  } else if (close->second == CloseMoment::kWhileOpen) {
    Record(m_result, "close: posted");
    ::PostMessageA(m_progressDialog, WM_CLOSE, 0, 0);
    ::Sleep(kCloseSettleMs);
    press();
  } else {
    Record(m_result, CloseAsTheAnswerEndsTheJob(m_progressDialog, window, press));
  }
}

void DrivenRun::Collect() {
  if (m_result.exited) ::GetExitCodeProcess(m_process.Get(), &m_result.exitCode);
  ScanChildren();
  if (m_options.childrenDone) {
    const DWORD waitStart = ::GetTickCount();
    while (!(m_result.childrenDone = m_options.childrenDone()) &&
           ::GetTickCount() - waitStart < m_options.childrenWaitMs) {
      ::Sleep(20);
    }
  }
  if (m_options.stopChildrenAfterExit) {
    const std::vector<std::string> running = AwaitChildren(m_children, m_options.childrenEndWaitMs);
    m_result.childrenEnded = running.empty();
    for (const std::string& name : running) m_result.faults.push_back("did not end by itself: " + name);
  }
}

}  // namespace

DriverResult RunUpdater(const DriverOptions& options) {
  DriverResult result;
  DrivenRun run(options, result);
  if (!run.Start()) return result;
  run.Drive();
  run.Collect();
  return result;
}

std::vector<std::string> LinesStartingWith(const DriverResult& result, const std::string& prefix) {
  std::vector<std::string> lines;
  for (const std::string& line : result.lines) {
    if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
  }
  return lines;
}

bool SaveWindowBitmap(HWND window, const std::string& path) {
  RECT area;
  if (!::GetWindowRect(window, &area)) return false;
  const int width = area.right - area.left;
  const int height = area.bottom - area.top;
  HDC screen = ::GetDC(nullptr);
  HDC memory = ::CreateCompatibleDC(screen);
  HBITMAP bitmap = ::CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ previous = ::SelectObject(memory, bitmap);
  ::BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY);
  ::SelectObject(memory, previous);

  BITMAPINFOHEADER info = {};
  info.biSize = sizeof info;
  info.biWidth = width;
  info.biHeight = height;
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  const DWORD stride = (width * 3 + 3) & ~3u;
  std::vector<unsigned char> pixels(stride * height);
  ::GetDIBits(memory, bitmap, 0, height, pixels.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);

  BITMAPFILEHEADER file = {};
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
  CHandle out(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out.IsValid()) return false;
  DWORD written = 0;
  return ::WriteFile(out.Get(), &file, sizeof file, &written, nullptr) &&
         ::WriteFile(out.Get(), &info, sizeof info, &written, nullptr) &&
         ::WriteFile(out.Get(), pixels.data(), static_cast<DWORD>(pixels.size()), &written, nullptr);
}
