#include "tests/campaign/job_run.h"

#include "common/worker.h"

namespace {

// How long to sleep when no message comes, before looking whether the thread has ended anyway.
constexpr DWORD kIdleWait = 20;

}  // namespace

bool RunJobToEnd(CWorker& worker, MessageWindow& window, WPARAM finalWParam, WPARAM failureWParam) {
  if (!worker.Start()) return false;
  for (;;) {
    window.Pump();
    const size_t count = window.Count();
    if (count > 0 && (window.At(count - 1).wParam == finalWParam || window.At(count - 1).wParam == failureWParam)) {
      // A final message is the job's last act but one: its thread returns right after.
      worker.WaitForJob(INFINITE);
      break;
    }
    if (worker.WaitForJob(0)) break;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, kIdleWait, QS_ALLINPUT);
  }
  window.Pump();  // the job's last posts came before its thread ended
  return true;
}
