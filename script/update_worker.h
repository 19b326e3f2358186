// The update worker: what the update driver read from the script, for the steps and the dialog.
#pragma once
#include <windows.h>

#include <string>

#include "app/worker.h"
#include "framework/handles.h"

// Thread function of the update job (the update driver); param is the CUpdateWorker.
UINT __cdecl UpdateDriverThread(LPVOID param);

class CUpdateWorker : public CWorker {
 public:
  explicit CUpdateWorker(AFX_THREADPROC job = UpdateDriverThread) : CWorker(job) { ClearCancel(); }

  std::string m_productKeyName;
  std::string m_mutexList;
  std::string m_followUpProgram;
  int m_patchLevelSlot = 0;
  DWORD m_requiredPatchLevel = 0;
  DWORD m_newPatchLevel = 0;
  DWORD m_fileRecordCount = 0;
  DWORD m_registryRecordCount = 0;
  std::string m_completionMessage;
  std::string m_errorNote;
  std::string m_currentFileName;  // set by the file update step
  CHandle m_updateLock;           // this run's hold on the product key, until the job ends
};
