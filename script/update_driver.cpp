#include "script/update_worker.h"

#include "app/error_codes.h"

UINT __cdecl UpdateDriverThread(LPVOID param) {
  auto* worker = static_cast<CUpdateWorker*>(param);
  if (worker == nullptr) return 0;
  worker->Post(6, code::kScriptOpen);
  return 0;
}
