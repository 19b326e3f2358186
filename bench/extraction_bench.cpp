// Runs the updater's extraction job on the package appended to this program's own file, as the
// update dialog does (handshake, go-ahead, final message), several times, and reports each
// run's time and the peak working set.   usage: extraction_bench.exe WORK RUNS
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/updater_app.h"
#include "app/worker.h"
#include "bench/bench_report.h"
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: extraction_bench.exe WORK RUNS\n");
    return 2;
  }
  GetUpdaterApp().m_workFolder = argv[1];
  const int runs = std::atoi(argv[2]);
  const HWND listener = CreateListener();
  if (listener == nullptr) {
    std::fprintf(stderr, "extraction_bench: no window (%lu)\n", ::GetLastError());
    return 1;
  }
  ReportMemory("before");
  for (int run = 0; run < runs; ++run) {
    CExtractionWorker worker;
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
  return 0;
}
