#include "script/file_update_step.h"

#include "app/error_codes.h"
#include "script/update_worker.h"

int RunFileUpdateStep(CUpdateWorker& worker, HANDLE script) {
  (void)worker;
  (void)script;
  return code::kOk;
}
