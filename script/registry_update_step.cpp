#include "script/registry_update_step.h"

#include "app/error_codes.h"
#include "script/update_worker.h"

int RunRegistryUpdateStep(CUpdateWorker& worker, HANDLE script) {
  (void)worker;
  (void)script;
  return code::kOk;
}

int RecordPatchLevel(CUpdateWorker& worker) {
  (void)worker;
  return code::kOk;
}
