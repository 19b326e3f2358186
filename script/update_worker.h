// The update worker: the update job's channel to the dialog, the run it belongs to, and what the
// update driver read from the script for the steps and the dialog.
#pragma once
#include <windows.h>

#include <string>

#include "common/run_context.h"
#include "common/worker.h"
#include "framework/handles.h"
#include "script/update_driver.h"

// The script header's choices and texts, as the driver read them.
struct UpdateSettings {
  std::string productKeyName;
  std::string mutexList;
  std::string followUpProgram;
  int patchLevelSlot = 0;
  DWORD requiredPatchLevel = 0;
  DWORD newPatchLevel = 0;
  DWORD fileRecordCount = 0;
  DWORD registryRecordCount = 0;
  std::string completionMessage;
  std::string errorNote;
};

class CUpdateWorker : public CWorker {
 public:
  // applyDifference carries out the patch records.
  CUpdateWorker(CRunContext& run, DifferenceApplier applyDifference, AFX_THREADPROC job = UpdateDriverThread)
      : CWorker(job), m_run(run), m_applyDifference(applyDifference) {
    ClearCancel();
  }

  CRunContext& Run() const { return m_run; }
  DifferenceApplier ApplyDifference() const { return m_applyDifference; }

  UpdateSettings m_settings;
  std::string m_currentFileName;  // set by the file update step
  CHandle m_updateLock;           // this run's hold on the product key, until the job ends

 private:
  CRunContext& m_run;
  DifferenceApplier m_applyDifference;
};
