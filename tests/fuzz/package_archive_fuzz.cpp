// The extraction job on any executable with a package: it ends with success or with one of the
// extraction's codes and writes nothing outside its work folder; on success it leaves there only
// the update script (a failure may leave the entry file it was at: the run's end removes the
// folder).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/error_codes.h"
#include "host_files.h"
#include "package/extraction_worker.h"

namespace {

const std::string kWork = "C:\\work\\";
const std::string kSource = "C:\\downloads\\update.exe";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host::ResetFiles();
  ::CreateDirectoryA("C:\\work", nullptr);
  host::PutFile(kSource, data, size);
  CRunContext run;
  run.m_workFolder = kWork;

  CExtractionWorker worker{run};
  worker.m_sourcePath = kSource;
  worker.RunJob();

  const auto& posts = worker.m_posts;
  if (posts.empty() || posts.front() != std::make_pair<WPARAM, LPARAM>(0, 0)) std::abort();
  const auto& last = posts.back();
  const bool succeeded = last.first == 2 && last.second == 0;
  const bool refused = last.first == 3 && code::IsExtractionFailure(static_cast<int>(last.second));
  if (!succeeded && !refused) std::abort();
  for (const std::string& path : host::FilePaths()) {
    if (path == kSource) continue;
    if (path.compare(0, kWork.size(), kWork) != 0) std::abort();
    // Entry files are deleted once appended.
    if (succeeded && path != kWork + "orbapatch.dat") std::abort();
  }
  if (succeeded && host::FileBytes(kWork + "orbapatch.dat") == nullptr) std::abort();
  host::ResetFiles();
  return 0;
}
