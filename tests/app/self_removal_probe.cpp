// Runs the self-removal batch for its own executable, with the work folder given as its argument.
// Exit code 0 when the updater's side of the priority steps took effect, 2 when they did not, 1
// when the batch was not started.
#include <windows.h>

#include "app/finishing.h"
#include "app/updater_app.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  if (__argc < 2) return 1;
  GetUpdaterApp().m_run.m_workFolder = __argv[1];
  if (!StartSelfRemovalBatch()) return 1;
  const bool raised = ::GetPriorityClass(::GetCurrentProcess()) == HIGH_PRIORITY_CLASS &&
                      ::GetThreadPriority(::GetCurrentThread()) == THREAD_PRIORITY_TIME_CRITICAL;
  return raised ? 0 : 2;
}
