// The application object: start-up, and the owner of what a run's steps share across threads.
#pragma once
#include <windows.h>

#include "common/run_context.h"
#include "framework/app.h"

class CUpdaterApp : public CWinApp {
 public:
  CUpdaterApp() = default;
  BOOL InitInstance() override;

  CRunContext m_run;  // this run's, handed to its jobs
};

// The single application object; exists from static initialisation to process exit.
CUpdaterApp& GetUpdaterApp();
