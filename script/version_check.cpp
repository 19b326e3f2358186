#include "script/version_check.h"

#include "common/error_codes.h"
#include "common/paths.h"
#include "common/resource_ids.h"
#include "common/worker_protocol.h"
#include "framework/handles.h"
#include "framework/string_table.h"
#include "framework/version_functions.h"
#include "script/product_key.h"
#include "script/update_worker.h"

namespace {

constexpr const char* kProductExecutable = "Tarvo.EXE";

// Major and minor version of path's fixed file information, or a code.
int ReadFileVersion(const std::string& path, WORD& major, WORD& minor) {
  const CVersionFunctions functions;
  if (!functions.IsLoaded()) return code::kInstallInfo;
  DWORD ignored = 0;
  const DWORD size = functions.GetFileVersionInfoSize(path.c_str(), &ignored);
  if (size == 0) return code::kInstallInfo;
  CHeapBlock buffer(size + 1, false);
  if (!buffer.IsValid()) return code::kNoMemory;
  if (!functions.GetFileVersionInfo(path.c_str(), size, buffer.Get())) return code::kInstallInfo;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  // The root block "\" comes back as a pointer into buffer, so info must be read while buffer
  // lives; a block shorter than the structure counts as missing version information.
  if (!functions.VerQueryValue(buffer.Get(), "\\", reinterpret_cast<void**>(&info), &length) || info == nullptr ||
      length < sizeof *info) {
    return code::kInstallInfo;
  }
  // The high word is the major number and the low word the minor: 0x00010002 gives 1 and 2.
  major = HIWORD(info->dwFileVersionMS);
  minor = LOWORD(info->dwFileVersionMS);
  return code::kOk;
}

}  // namespace

bool CheckProductVersion(CUpdateWorker& worker) {
  std::string folder;
  int result = LookUpInstallFolder(worker, folder);
  WORD major = 0;
  WORD minor = 0;
  if (result == code::kOk) result = ReadFileVersion(AppendToFolder(folder, kProductExecutable), major, minor);
  if (result != code::kOk) {
    PostUpdateFailure(worker, result);
    return false;
  }
  if (major == 1 && minor == 0) {
    const std::string refusal = LoadStringById(IDS_VERSION_REFUSAL);
    ::MessageBoxA(nullptr, refusal.c_str(), nullptr, MB_OK | MB_TASKMODAL);
    return false;
  }
  return true;
}
