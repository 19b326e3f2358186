#include "app/updater_app.h"

#include <memory>

#include "app/command_line_info.h"
#include "app/update_dialog.h"

namespace {
CUpdaterApp theApp;
}

CUpdaterApp& GetUpdaterApp() { return theApp; }

void RecordLastOsError() { theApp.m_lastOsError = ::GetLastError(); }

BOOL CUpdaterApp::InitInstance() {
  CWinApp::InitInstance();

  auto commandLine = std::make_unique<CUpdaterCommandLineInfo>();
  ParseCommandLine(*commandLine);

  if (m_workFolder.empty()) {
    char folder[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, folder);
    m_workFolder = folder;  // up to the first zero byte; users complete it themselves
  }
  m_followUpCommand = commandLine->m_lastPlainArgument;
  SetRegistryKey("ORBA");

  auto dialog = std::make_unique<CUpdateDlg>();
  m_pMainWnd = dialog.get();
  dialog->DoModal();
  m_pMainWnd = nullptr;
  return FALSE;
}
