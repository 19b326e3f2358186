// Runs the updater's extraction job on the package appended to this program's own file, as the
// update dialog does (handshake, go-ahead, final message), several times, and reports each
// run's time, the peak working set and the time of the entry files' writes alone.   usage: extraction_bench.exe WORK
// RUNS
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_report.h"
#include "common/paths.h"
#include "common/worker_protocol.h"
#include "framework/handles.h"
#include "package/extraction_worker.h"

namespace {

// What the job's messages told: when it got its go-ahead, when it ended and how.
struct JobOutcome {
  CExtractionWorker* worker = nullptr;
  double started = 0;
  double ended = 0;
  bool finished = false;
  LPARAM failure = 0;
};

JobOutcome* g_outcome = nullptr;

LRESULT CALLBACK ListenerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != kMsgExtraction || g_outcome == nullptr) return ::DefWindowProcA(window, message, wParam, lParam);
  if (wParam == 0) {
    g_outcome->started = Now();
    g_outcome->worker->GoAhead();
  } else if (wParam == 2 || wParam == 3) {
    g_outcome->ended = Now();
    g_outcome->finished = true;
    g_outcome->failure = wParam == 3 ? lParam : 0;
    ::PostQuitMessage(0);
  }
  return 0;
}

// A message-only window that stands in for the update dialog.
HWND CreateListener() {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = ListenerProc;
  windowClass.hInstance = ::GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "ExtractionBenchListener";
  if (::RegisterClassA(&windowClass) == 0) return nullptr;
  return ::CreateWindowExA(0, windowClass.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           windowClass.hInstance, nullptr);
}

// The time of writing as many bytes as the update script holds once more, as the job writes its
// entry files: a new file for each block of the entries' size, closed and deleted again. That is
// what the first of the job's two writes of every entry costs. Negative when it cannot be measured.
double TimeEntryFileWrites(const std::string& workFolder) {
  WIN32_FILE_ATTRIBUTE_DATA attributes;
  if (!::GetFileAttributesExA(AppendToFolder(workFolder, "orbapatch.dat").c_str(), GetFileExInfoStandard,
                              &attributes)) {
    return -1;
  }
  const DWORD total = attributes.nFileSizeLow;
  constexpr DWORD kEntrySize = 8 * 1024 * 1024;
  CHeapBlock block(kEntrySize, true);
  if (!block.IsValid()) return -1;
  const std::string path = AppendToFolder(workFolder, "entry_write.dat");
  const double start = Now();
  for (DWORD done = 0; done < total;) {
    const DWORD piece = total - done < kEntrySize ? total - done : kEntrySize;
    CHandle file(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD count = 0;
    if (!file.IsValid() || !::WriteFile(file.Get(), block.Get(), piece, &count, nullptr) || count != piece) return -1;
    file.Close();
    ::DeleteFileA(path.c_str());
    done += piece;
  }
  return Now() - start;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: extraction_bench.exe WORK RUNS\n");
    return 2;
  }
  CRunContext runContext;
  runContext.m_workFolder = argv[1];
  const int runs = std::atoi(argv[2]);
  const HWND listener = CreateListener();
  if (listener == nullptr) {
    std::fprintf(stderr, "extraction_bench: no window (%lu)\n", ::GetLastError());
    return 1;
  }
  ReportMemory("before");
  for (int run = 0; run < runs; ++run) {
    CExtractionWorker worker{runContext};
    JobOutcome outcome;
    outcome.worker = &worker;
    g_outcome = &outcome;
    worker.SetTarget(listener, kMsgExtraction);
    if (!worker.Start()) return 1;
    MSG message;
    while (::GetMessageA(&message, nullptr, 0, 0) > 0) ::DispatchMessageA(&message);
    worker.WaitForJob(INFINITE);
    g_outcome = nullptr;
    if (!outcome.finished || outcome.failure != 0) {
      std::fprintf(stderr, "extraction_bench: the job failed with %ld\n", static_cast<long>(outcome.failure));
      return 1;
    }
    Report("extract_seconds", outcome.ended - outcome.started);
    std::fflush(stdout);
  }
  ReportMemory("after");
  ::DestroyWindow(listener);
  const double writeSeconds = TimeEntryFileWrites(argv[1]);
  if (writeSeconds < 0) return 1;
  Report("entry_writes_seconds", writeSeconds);
  return 0;
}
