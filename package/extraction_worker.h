// The extraction worker: extracts the package appended to the executable into the update script.
#pragma once
#include <windows.h>

#include <string>

#include "app/worker.h"

// Thread function of the extraction job; param is the CExtractionWorker.
UINT __cdecl ExtractionThread(LPVOID param);

class CExtractionWorker : public CWorker {
 public:
  explicit CExtractionWorker(AFX_THREADPROC job = ExtractionThread) : CWorker(job) {}

  // The file whose appended package is extracted; empty means the running program's own file.
  // Set before Start, for example by a test that extracts from a copy of another executable.
  std::string m_sourcePath;
};
