/*
 * Works through a range by running children one at a time and turning their report into figures.
 * RunCampaign starts a child with RunChild, lets ReadReport take in the new lines and then decides
 * from ReportState where the next child begins: nowhere after "done", otherwise one past the last
 * variant accounted for. The children append to one report and share one product key name, while
 * each gets a case folder of its own. An error or too many children also end the loop.
 */
#include "tests/campaign/campaign_parent.h"

#include <windows.h>
#include <shlwapi.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "framework/handles.h"
#include "tests/campaign/campaign_child.h"
#include "tests/campaign/product_keys.h"
#include "tests/support/temp_folder.h"

namespace {

// A child whose report has not grown for this long beyond its variant time limit is taken for
// stuck (its own watchdog failed) and ended.
constexpr DWORD kSilenceAllowance = 10000;
constexpr int kMaxChildren = 64;

std::string OwnPath() {
  char path[MAX_PATH] = {};
  ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  return path;
}

// Under Wine without a window manager, every closing message box waits two seconds for a window
// manager that never answers; windows that Wine does not hand to one close at once. The setting
// is Wine's own, for this program only, and changes nothing the updater's code sees.
void UnmanagedWindowsForThisProgram() {
  char path[MAX_PATH] = {};
  ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  // For a program campaign.exe this is Software\Wine\AppDefaults\campaign.exe\X11 Driver. The
  // children are started from the same file, so the setting applies to them as well.
  const std::string key = std::string("Software\\Wine\\AppDefaults\\") + ::PathFindFileNameA(path) + "\\X11 Driver";
  HKEY handle = nullptr;
  if (::RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr) !=
      ERROR_SUCCESS) {
    return;
  }
  ::RegSetValueExA(handle, "Managed", 0, REG_SZ, reinterpret_cast<const BYTE*>("N"), 2);
  ::RegCloseKey(handle);
}

uint64_t FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  // A report that does not exist yet counts as 0 bytes, so its first line is seen as growth.
  if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Starts the child and waits for it while its report grows; false when it could not be started.
bool RunChild(const ChildRequest& request, DWORD& exitCode, bool& timedOut) {
  std::string commandLine = "\"" + OwnPath() + "\" " + ChildCommandLine(request);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
    return false;
  }
  CHandle processHandle(process.hProcess);
  CHandle threadHandle(process.hThread);
  // With the default limit of 20000 ms this is 50000 ms without a new line, well past the moment
  // at which the child's own watchdog would have reported a hang.
  const DWORD silenceLimit = 2 * request.timeLimit + kSilenceAllowance;
  uint64_t reported = FileSize(request.report);
  DWORD lastGrowth = ::GetTickCount();
  timedOut = false;
  while (::WaitForSingleObject(processHandle.Get(), 1000) == WAIT_TIMEOUT) {
    const uint64_t size = FileSize(request.report);
    if (size != reported) {
      reported = size;
      lastGrowth = ::GetTickCount();
    } else if (::GetTickCount() - lastGrowth > silenceLimit) {
      // The child is ended with code 1 and given up to ten seconds to go, so that it no longer
      // writes when ReadReport opens the report.
      timedOut = true;
      ::TerminateProcess(processHandle.Get(), 1);
      ::WaitForSingleObject(processHandle.Get(), 10000);
      break;
    }
  }
  exitCode = 0;
  ::GetExitCodeProcess(processHandle.Get(), &exitCode);
  return true;
}

// Reads the report lines written since offset; updates the figures and the next variant.
struct ReportState {
  // Length of the report already read. It carries over from child to child, so that no line is
  // counted twice.
  size_t offset = 0;
  bool done = false;
  bool ended = false;  // a crash or hang line named the variant in flight
  // Signed, so that it can stand at -1 before variant 0.
  long long lastIndex = -1;
};

void ReadReport(const std::string& path, ReportState& state, CampaignFigures& figures) {
  const std::vector<unsigned char> bytes = ReadFileBytes(path);
  if (bytes.size() <= state.offset) return;
  std::istringstream lines(std::string(bytes.begin() + state.offset, bytes.end()));
  state.offset = bytes.size();
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "v") {
      long long index = 0;
      int code = 0;
      unsigned flags = 0;
      // The flags are independent bits: 17 adds one to wrongCodes and one to leaks, while variants
      // goes up by just one.
      words >> index >> code >> flags;
      ++figures.variants;
      state.lastIndex = index;
      if (flags & kReportWrongCode) ++figures.wrongCodes;
      if (flags & kReportWrongOutcome) ++figures.wrongOutcomes;
      if (flags & kReportTemporaryLeft) ++figures.temporaryLeft;
      if (flags & kReportStray) ++figures.strayFiles;
      if (flags & kReportLeak) ++figures.leaks;
    } else if (kind == "n") {
      figures.failures.push_back(line.substr(2));
    } else if (kind == "crash" || kind == "hang") {
      long long index = 0;
      words >> index;
      ++figures.variants;
      ++(kind == "crash" ? figures.crashes : figures.hangs);
      state.lastIndex = index;
      state.ended = true;
      figures.failures.push_back(line);
    } else if (kind == "done") {
      state.done = true;
    } else if (kind == "error") {
      figures.error = line;
    }
  }
}

}  // namespace

std::string CampaignFigures::Line() const {
  char text[320];
  // Large enough: 103 characters of text and eight numbers of at most 20 digits make 263.
  std::snprintf(text, sizeof text,
                "variants %llu, crashes %llu, hangs %llu, wrong codes %llu, wrong outcomes %llu, stray files %llu, "
                "temporary files left %llu, leaks %llu",
                static_cast<unsigned long long>(variants), static_cast<unsigned long long>(crashes),
                static_cast<unsigned long long>(hangs), static_cast<unsigned long long>(wrongCodes),
                static_cast<unsigned long long>(wrongOutcomes), static_cast<unsigned long long>(strayFiles),
                static_cast<unsigned long long>(temporaryLeft), static_cast<unsigned long long>(leaks));
  return text;
}

// The variants count is not judged here; the caller compares it with the size of the range.
bool CampaignFigures::Clean() const {
  return error.empty() && crashes == 0 && hangs == 0 && wrongCodes == 0 && wrongOutcomes == 0 && strayFiles == 0 &&
         temporaryLeft == 0 && leaks == 0;
}

CampaignFigures RunCampaign(const CampaignRequest& request) {
  CampaignFigures figures;
  UnmanagedWindowsForThisProgram();
  TempFolder folder;
  const std::string keyName = CampaignKeyName(::GetCurrentProcessId());
  ChildRequest child;
  child.stage = request.stage;
  child.seed = request.seed;
  child.to = request.to;
  child.timeLimit = request.timeLimit;
  child.productKeyName = keyName;
  child.report = folder / "report.txt";
  ReportState state;
  // From 0 this gives -1. If the first child then dies without writing a line, lastIndex becomes
  // 0, variant 0 is recorded as the failure and the next child starts at 1.
  state.lastIndex = static_cast<long long>(request.from) - 1;
  uint64_t next = request.from;
  for (int children = 0; next < request.to && figures.error.empty(); ++children) {
    // Bounds the time spent on a stage in which one variant after another ends its child.
    if (children == kMaxChildren) {
      figures.error = "too many children ended early";
      break;
    }
    child.from = next;
    // A fresh folder for each child keeps what a crashed one left behind out of its successor's
    // case.
    child.root = folder / ("case" + std::to_string(children) + "\\");
    DWORD exitCode = 0;
    bool timedOut = false;
    if (!RunChild(child, exitCode, timedOut)) {
      figures.error = "the child could not be started";
      break;
    }
    // Reset for each child, whereas offset and lastIndex must carry over.
    state.ended = false;
    ReadReport(child.report, state, figures);
    if (state.done) break;
    if (!state.ended) {
      // Ended without naming the variant: the one after the last reported was in flight.
      ++figures.variants;
      ++(timedOut ? figures.hangs : figures.crashes);
      ++state.lastIndex;
      figures.failures.push_back("variant " + std::to_string(state.lastIndex) + ": the child ended with exit code " +
                                 std::to_string(exitCode) + (timedOut ? " after its time limit" : ""));
    }
    next = static_cast<uint64_t>(state.lastIndex + 1);
  }
  // Done by the parent, since a child that crashed or was killed has no chance to tidy up.
  for (const std::string& name : {keyName, NeighbourKeyName(keyName)}) {
    ::SHDeleteKeyA(HKEY_CURRENT_USER, ("Software\\ORBA\\" + name).c_str());
  }
  return figures;
}
