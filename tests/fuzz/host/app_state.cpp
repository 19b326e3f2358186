// The application object of the host builds.
#include "app/own_executable.h"
#include "app/updater_app.h"

CUpdaterApp& GetUpdaterApp() {
  static CUpdaterApp app;
  return app;
}

void RecordLastOsError() { GetUpdaterApp().m_lastOsError = ::GetLastError(); }

// The jobs on the host always read a file they are given.
HANDLE OpenOwnExecutable() {
  ::SetLastError(ERROR_FILE_NOT_FOUND);
  return INVALID_HANDLE_VALUE;
}
