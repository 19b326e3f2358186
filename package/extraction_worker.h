// The extraction worker: the extraction job's channel to the dialog and the run it belongs to.
#pragma once
#include <windows.h>

#include <string>

#include "common/run_context.h"
#include "common/worker.h"
#include "package/extraction_job.h"

class CExtractionWorker : public CWorker {
 public:
  explicit CExtractionWorker(CRunContext& run, AFX_THREADPROC job = ExtractionThread) : CWorker(job), m_run(run) {}

  CRunContext& Run() const { return m_run; }

  // The file whose appended package is extracted; empty means the running program's own file.
  // Set before Start, for example by a test that extracts from a copy of another executable.
  std::string m_sourcePath;

 private:
  CRunContext& m_run;
};
