// The application object's shared values without the application, for host builds of the readers.
#pragma once
#include <windows.h>

#include <string>

struct CUpdaterApp {
  std::string m_workFolder;
  std::string m_followUpCommand;
  DWORD m_lastOsError = 0;
  int m_selfRemoval = 1;
  bool m_selfRemovalStarted = false;
};

CUpdaterApp& GetUpdaterApp();
void RecordLastOsError();
