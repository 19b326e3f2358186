// The extraction worker: extracts the package appended to the executable into the update script.
#pragma once
#include <windows.h>

#include "app/worker.h"

// Thread function of the extraction job; param is the CExtractionWorker.
UINT __cdecl ExtractionThread(LPVOID param);

class CExtractionWorker : public CWorker {
 public:
  explicit CExtractionWorker(AFX_THREADPROC job = ExtractionThread) : CWorker(job) {}
};
