/*
 * Feeds the variants of one range to a stage and reports each result as a line of text.
 * RunCampaignChild opens the report, installs the crash handlers and starts RunnerThread, which
 * sets the case up and goes through the range; the main thread meanwhile acts as the watchdog. The
 * two share g_inFlight, g_inFlightSince and g_description, so the order in which RunAll writes
 * them matters. ChildCommandLine and ParseChildCommandLine are a pair: a change to the words or
 * their order in one must be made in the other.
 */
#include "tests/campaign/campaign_child.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "app/updater_app.h"
#include "framework/handles.h"
#include "tests/campaign/box_watcher.h"
#include "tests/campaign/file_guard.h"
#include "tests/campaign/mutator.h"
#include "tests/campaign/pause_shortener.h"
#include "tests/campaign/process_usage.h"
#include "tests/campaign/stage.h"

namespace {

constexpr const char* kChildFlag = "--campaign-child";
constexpr DWORD kWatchInterval = 50;
// With two confirmations a suspected leak is fed three times in all.
constexpr int kLeakConfirmations = 2;
// If a child ends with this code or the next but its report line is missing, the parent prints the
// code in decimal: 49374 for 0xC0DE, 18966 for 0x4A16.
constexpr UINT kCrashExitCode = 0xC0DE;
constexpr UINT kHangExitCode = 0x4A16;

// Shared with the crash filter and the watchdog, which may run while anything else is broken:
// fixed buffers only.
HANDLE g_report = INVALID_HANDLE_VALUE;
volatile LONG g_inFlight = -1;  // the variant being run, -1 between variants
volatile DWORD g_inFlightSince = 0;
char g_description[1024] = {};

// Goes straight to WriteFile with no heap or run-time buffer in between, so the crash filter can
// use it and the text is not lost when TerminateProcess follows.
void WriteReport(const char* text) {
  DWORD written = 0;
  ::WriteFile(g_report, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* pointers) {
  // Where it happened, as module and offset, so that the address can be looked up.
  void* const address = pointers->ExceptionRecord->ExceptionAddress;
  // An address outside any module leaves this null and the name "?"; the offset printed is then
  // counted from 0.
  HMODULE module = nullptr;
  char moduleName[MAX_PATH] = "?";
  if (::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCSTR>(address), &module)) {
    ::GetModuleFileNameA(module, moduleName, sizeof moduleName);
  }
  char line[1800];
  std::snprintf(line, sizeof line, "crash %ld 0x%08lX %s+0x%lX %s\n", g_inFlight,
                pointers->ExceptionRecord->ExceptionCode, moduleName,
                static_cast<unsigned long>(static_cast<const char*>(address) - reinterpret_cast<const char*>(module)),
                g_description);
  WriteReport(line);
  ::TerminateProcess(::GetCurrentProcess(), kCrashExitCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

void ReportTermination() {
  // The words "terminate" and "-" stand where a crash line has the exception and the address; the
  // parent parses just the index.
  char line[1400];
  std::snprintf(line, sizeof line, "crash %ld terminate - %s\n", g_inFlight, g_description);
  WriteReport(line);
  ::TerminateProcess(::GetCurrentProcess(), kCrashExitCode);
}

// Makes a single level, so the root has to come before the folders in it.
bool MakeFolder(const std::string& path) {
  return ::CreateDirectoryA(path.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS;
}

// Growth on a heap or in the handle table; a shrink is a block freed that an earlier variant's
// lazy set-up had made, no leak.
bool Grew(const ProcessUsage& before, const ProcessUsage& after) {
  return after.heapBlocks > before.heapBlocks || after.heapBytes > before.heapBytes || after.handles > before.handles;
}

class ChildRun {
 public:
  explicit ChildRun(const ChildRequest& request) : m_request(request) {}

  bool SetUp();
  void RunAll();
  bool Finished() const { return m_finished; }

 private:
  unsigned RunVariant(const Variant& variant, int& code, Verdict& verdict, int& runs);
  bool FeedMeasured(const Variant& variant, int& code, std::string& growth);

  // A reference: the request must outlive the run, as RunCampaignChild's argument does.
  const ChildRequest& m_request;
  CaseContext m_case;
  std::unique_ptr<CampaignStage> m_stage;
  std::unique_ptr<Mutator> m_mutator;
  FileGuard m_guard;
  volatile bool m_finished = false;
};

bool ChildRun::SetUp() {
  m_case.work = m_request.root + "work\\";
  m_case.install = m_request.root + "install\\";
  m_case.neighbour = m_request.root + "neighbour\\";
  m_case.outside = m_request.root + "outside\\";
  m_case.productKeyName = m_request.productKeyName;
  m_case.guard = &m_guard;
  if (!MakeFolder(m_request.root) || !MakeFolder(m_case.work) || !MakeFolder(m_case.install) ||
      !MakeFolder(m_case.neighbour) || !MakeFolder(m_case.outside)) {
    return false;
  }
  // The outside folder is created like the others but left off the list of allowed folders.
  m_guard.Allow({m_case.work, m_case.install, m_case.neighbour});
  m_stage = MakeStage(m_request.stage);
  if (!m_stage || !m_stage->Prepare(m_case)) return false;
  m_mutator = std::make_unique<Mutator>(m_stage->MakeSamples(), m_request.seed);
  // Lazy set-up in the system and the run-time (first window, first registry key, first box)
  // happens here, before anything is measured.
  for (size_t i = 0; i < m_mutator->Samples().size(); ++i) {
    const Variant variant{i, m_mutator->Samples()[i].bytes, "warm-up"};
    int code = 0;
    std::string growth;
    FeedMeasured(variant, code, growth);
    Verdict verdict;
    m_stage->Check(variant, code, verdict);
  }
  return true;
}

bool ChildRun::FeedMeasured(const Variant& variant, int& code, std::string& growth) {
  m_stage->Arrange(variant);
  // Measured after Arrange, so that what the preparation allocates is already in the baseline; the
  // guard likewise is armed for the feed alone.
  const ProcessUsage before = MeasureProcessUsage();
  m_guard.Arm();
  code = m_stage->Feed(variant);
  m_guard.Disarm();
  const ProcessUsage after = MeasureProcessUsage();
  if (!Grew(before, after)) return false;
  char text[160];
  std::snprintf(text, sizeof text, " [blocks %+ld, bytes %+ld, handles %+ld]",
                static_cast<long>(after.heapBlocks - before.heapBlocks),
                static_cast<long>(after.heapBytes - before.heapBytes),
                static_cast<long>(after.handles - before.handles));
  growth += text;
  return true;
}

// The code comes from the first feed; the repeats serve the leak check alone and their codes are
// discarded. Growth in the first feed but not in the second gives runs 2 and no leak flag; growth
// in all three gives runs 3 and kReportLeak.
unsigned ChildRun::RunVariant(const Variant& variant, int& code, Verdict& verdict, int& runs) {
  unsigned flags = 0;
  runs = 1;
  std::string growth;
  bool leaked = FeedMeasured(variant, code, growth);
  bool stray = m_guard.StrayCount() > 0;
  if (stray) verdict.Fail(stray, std::string("stray change of ") + m_guard.FirstStray());
  // Comes before the repeats, because each of them arranges the case anew and would replace the
  // outcome of the first feed.
  m_stage->Check(variant, code, verdict);
  // Some growth is the system's own (a cache filled once); a leak grows on every repetition.
  for (int i = 0; leaked && i < kLeakConfirmations; ++i) {
    int again = 0;
    ++runs;
    leaked = FeedMeasured(variant, again, growth);
  }
  if (leaked) verdict.Fail(leaked, "heap or handles grew on every repetition:" + growth);
  if (verdict.wrongCode) flags |= kReportWrongCode;
  if (verdict.wrongOutcome) flags |= kReportWrongOutcome;
  if (verdict.temporaryLeft) flags |= kReportTemporaryLeft;
  if (stray) flags |= kReportStray;
  if (leaked) flags |= kReportLeak;
  return flags;
}

void ChildRun::RunAll() {
  for (uint64_t index = m_request.from; index < m_request.to; ++index) {
    const Variant variant = m_mutator->Make(index);
    // Description and start time are written before the index. The watchdog ignores them while
    // g_inFlight is -1, so it cannot pair a new variant with an old start. The limit covers the
    // whole of RunVariant, repeats included.
    std::snprintf(g_description, sizeof g_description, "%s", variant.description.c_str());
    g_inFlightSince = ::GetTickCount();
    ::InterlockedExchange(&g_inFlight, static_cast<LONG>(index));
    int code = 0;
    Verdict verdict;
    int runs = 0;
    const unsigned flags = RunVariant(variant, code, verdict, runs);
    ::InterlockedExchange(&g_inFlight, -1);
    char line[96];
    // For example, "v 12 5 17 40 3" is variant 12 with code 5, flags 17 (wrong code 1 plus leak
    // 16), 40 milliseconds and three runs.
    std::snprintf(line, sizeof line, "v %llu %d %u %lu %d\n", static_cast<unsigned long long>(index), code, flags,
                  ::GetTickCount() - g_inFlightSince, runs);
    WriteReport(line);
    if (flags != 0) {
      const std::string note = "n " + std::to_string(index) + " " + variant.description + " -> " + verdict.note + "\n";
      WriteReport(note.c_str());
    }
  }
  m_finished = true;
}

DWORD WINAPI RunnerThread(LPVOID param) {
  auto* run = static_cast<ChildRun*>(param);
  if (!run->SetUp()) {
    // The error line makes the parent stop the campaign instead of starting another child.
    WriteReport("error the case could not be set up\n");
    std::_Exit(2);
  }
  run->RunAll();
  return 0;
}

}  // namespace

std::string ChildCommandLine(const ChildRequest& request) {
  // Quoted paths without their trailing backslash, which would escape the closing quote.
  std::string root = request.root;
  if (!root.empty() && root.back() == '\\') root.pop_back();
  // Stage and key name are not quoted, so neither may contain a space.
  return std::string(kChildFlag) + " " + request.stage + " " + std::to_string(request.seed) + " " +
         std::to_string(request.from) + " " + std::to_string(request.to) + " \"" + root + "\" " +
         request.productKeyName + " \"" + request.report + "\" " + std::to_string(request.timeLimit);
}

bool IsChildCommandLine(int argc, char** argv) { return argc > 1 && std::strcmp(argv[1], kChildFlag) == 0; }

bool ParseChildCommandLine(int argc, char** argv, ChildRequest& request) {
  // Program name, flag and the eight fields of the request make ten words.
  if (argc != 10 || !IsChildCommandLine(argc, argv)) return false;
  request.stage = argv[2];
  request.seed = std::strtoull(argv[3], nullptr, 10);
  request.from = std::strtoull(argv[4], nullptr, 10);
  request.to = std::strtoull(argv[5], nullptr, 10);
  request.root = std::string(argv[6]) + "\\";
  request.productKeyName = argv[7];
  request.report = argv[8];
  request.timeLimit = std::strtoul(argv[9], nullptr, 10);
  return true;
}

int RunCampaignChild(const ChildRequest& request) {
  // Append access puts the lines behind those that earlier children wrote to the same file.
  CHandle report(::CreateFileA(request.report.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!report.IsValid()) return 2;
  g_report = report.Get();
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  ::SetUnhandledExceptionFilter(&ReportCrash);
  std::set_terminate(&ReportTermination);

  // This and the box watcher are in place before the runner starts, because set-up already feeds
  // the samples.
  PauseShortener shortPauses;
  BoxWatcher boxes;
  ChildRun run(request);
  CHandle runner(::CreateThread(nullptr, 0, &RunnerThread, &run, 0, nullptr));
  if (!runner.IsValid()) return 2;
  // The watchdog: a variant that does not end in time is reported as a hang and ends the child.
  while (::WaitForSingleObject(runner.Get(), kWatchInterval) == WAIT_TIMEOUT) {
    const LONG inFlight = g_inFlight;
    // The second read of g_inFlight drops the report when the variant ended during the test.
    // Set-up runs with -1 and is not timed here; the parent's silence limit covers it.
    if (inFlight >= 0 && ::GetTickCount() - g_inFlightSince > request.timeLimit && inFlight == g_inFlight) {
      char line[1200];
      std::snprintf(line, sizeof line, "hang %ld %s\n", inFlight, g_description);
      WriteReport(line);
      ::TerminateProcess(::GetCurrentProcess(), kHangExitCode);
    }
  }
  WriteReport(run.Finished() ? "done\n" : "error the runner ended early\n");
  return 0;
}
