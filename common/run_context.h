// What the steps of one run share: its work folder, the follow-up command, the self-removal
// choice and the last operating-system error of a failure. The application owns one; each job
// and step is handed it.
#pragma once
#include <windows.h>

#include <string>

struct CRunContext {
  // Records GetLastError as the error of the step that failed last.
  void RecordLastOsError() { m_lastOsError = ::GetLastError(); }

  std::string m_workFolder;           // this run's folder in the temporary folder, with a trailing backslash
  std::string m_followUpCommand;      // last plain command-line argument
  DWORD m_lastOsError = 0;            // GetLastError of the step that failed last
  int m_selfRemoval = 1;              // whether the self-removal batch runs after an update
  bool m_selfRemovalStarted = false;  // the batch runs: it removes the work folder itself
};

// Applies the difference file at differencePath to the file at targetPath, building the result
// in run's work folder: 0 or an error code. The file update step is handed the patcher this way,
// as the steps do not see each other.
using DifferenceApplier = int (*)(const char* targetPath, const char* differencePath, CRunContext& run,
                                  HWND progressWindow, UINT progressMessage);
