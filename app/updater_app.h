// The application object: start-up, and the values that a run's steps share across threads.
#pragma once
#include <windows.h>

#include <string>

#include "framework/app.h"

class CUpdaterApp : public CWinApp {
 public:
  CUpdaterApp() = default;
  BOOL InitInstance() override;

  std::string m_workFolder;       // this run's folder in the temporary folder, with a trailing backslash
  std::string m_followUpCommand;  // last plain command-line argument
  DWORD m_lastOsError = 0;        // GetLastError of the step that failed last
  int m_selfRemoval = 1;          // whether the self-removal batch runs after an update
  bool m_selfRemovalStarted = false;  // the batch runs: it removes the work folder itself
};

// The single application object; exists from static initialisation to process exit.
CUpdaterApp& GetUpdaterApp();

// Records GetLastError as the last operating-system error.
void RecordLastOsError();
