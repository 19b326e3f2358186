#include "package/extraction_worker.h"

#include "app/error_codes.h"

UINT __cdecl ExtractionThread(LPVOID param) {
  auto* worker = static_cast<CExtractionWorker*>(param);
  if (worker == nullptr) return 0;
  worker->Handshake(0, 0);
  worker->Post(3, code::kExtractOpenSelf);
  return 0;
}
