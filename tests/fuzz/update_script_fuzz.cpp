// The update driver on any update script: its header and six texts, the file records' headers
// and names, and the registry records, each read by the updater's own code. The checks pass, the
// file records' work is left out (their data is skipped as the step skips it), the registry is
// the host's. The run ends with its final message, success or one code of the script's stages,
// and the script is closed and deleted.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "common/error_codes.h"
#include "host_files.h"
#include "script/confirmation.h"
#include "script/file_records.h"
#include "script/file_update_step.h"
#include "script/patch_level_check.h"
#include "script/running_product_check.h"
#include "script/update_worker.h"
#include "script/version_check.h"

bool AskConfirmation(const std::string&) { return true; }
bool CheckProductVersion(CUpdateWorker&) { return true; }
int CheckPatchLevel(const CUpdateWorker&) { return code::kOk; }
int CheckRunningProduct(const CUpdateWorker&, const WaitClock&) { return code::kOk; }

// The file step's reading of its records: each header and name by the updater's readers, then
// the data skipped, as the step reads past it.
int RunFileUpdateStep(CUpdateWorker& worker, HANDLE script) {
  for (DWORD index = 1; index <= worker.m_settings.fileRecordCount; ++index) {
    script::FileRecordHeader header;
    if (const int result = ReadRecordHeader(script, header, worker.Run())) return result;
    if (header.nameLength > 0) {
      if (const int result = ReadRecordName(script, header.nameLength, worker.m_currentFileName, worker.Run()))
        return result;
    }
    if (ChosenOperation(header.operation) == 0) return code::kFileNoOperation;
    if (ChosenOperation(header.operation) == script::kOpDelete) continue;
    LARGE_INTEGER distance;
    distance.QuadPart = header.dataSize;
    LARGE_INTEGER position;
    const LARGE_INTEGER here = {};
    if (!::SetFilePointerEx(script, here, &position, FILE_CURRENT)) return code::kFileReadData;
    if (position.QuadPart + distance.QuadPart > ::GetFileSize(script, nullptr)) return code::kFileReadData;
    ::SetFilePointerEx(script, distance, nullptr, FILE_CURRENT);
  }
  return code::kOk;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::set<int> kCodes = {1,   200, 201, 202, 203, 204, 205, 206, 207, 208, 300, 301, 302, 303, 304,
                                       306, 500, 501, 502, 503, 504, 505, 506, 507, 508, 509, 510, 600, 601, 602};
  host::ResetFiles();
  const std::string script = "C:\\work\\orbapatch.dat";
  host::PutFile(script, data, size);
  CRunContext run;
  run.m_workFolder = "C:\\work\\";

  CUpdateWorker worker{run, nullptr};
  worker.RunJob();

  const auto& posts = worker.m_posts;
  if (posts.empty()) std::abort();
  const auto& last = posts.back();
  if (!(last.first == 5 && last.second == 0) &&
      !(last.first == 6 && kCodes.count(static_cast<int>(last.second)) != 0)) {
    std::abort();
  }
  if (host::FileBytes(script) != nullptr) std::abort();  // deleted at the end, whatever the outcome
  if (worker.m_updateLock.IsValid()) std::abort();       // let go when the job ends
  host::ResetFiles();
  return 0;
}
