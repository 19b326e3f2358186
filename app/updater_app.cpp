#include "app/updater_app.h"

#include <memory>

#include "app/command_line_info.h"
#include "app/finishing.h"
#include "app/update_dialog.h"
#include "app/work_folder.h"
#include "common/work_folder_names.h"

namespace {
CUpdaterApp theApp;
}

CUpdaterApp& GetUpdaterApp() { return theApp; }

BOOL CUpdaterApp::InitInstance() {
  CWinApp::InitInstance();

  auto commandLine = std::make_unique<CUpdaterCommandLineInfo>();
  ParseCommandLine(*commandLine);

  CWorkFolder workFolder;
  if (m_run.m_workFolder.empty()) {
    for (const std::string& folder : RunTemporaryFolders()) {
      // What killed runs left goes first; folders that running updates hold stay.
      RemoveStaleWorkFolders(folder);
      // A folder of this run's own: other programs can neither foresee nor prepare its files.
      // None made leaves it empty, and the extraction then fails before it writes anything.
      if (workFolder.Create(folder)) {
        m_run.m_workFolder = workFolder.Path();
        break;
      }
    }
  }
  m_run.m_followUpCommand = commandLine->m_lastPlainArgument;
  SetRegistryKey("ORBA");

  auto dialog = std::make_unique<CUpdateDlg>();
  m_pMainWnd = dialog.get();
  dialog->DoModal();
  m_pMainWnd = nullptr;
  dialog.reset();
  // Whatever the run left goes; a started self-removal batch removes itself and the folder.
  workFolder.Remove(m_run.m_selfRemovalStarted ? kSelfRemovalBatchName : nullptr);
  return FALSE;
}
