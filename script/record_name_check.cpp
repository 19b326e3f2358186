#include "script/record_name_check.h"

#include "common/error_codes.h"
#include "common/file_replacement.h"
#include "common/paths.h"
#include "script/file_records.h"
#include "script/product_key.h"
#include "script/script_format.h"
#include "script/update_worker.h"

namespace {

bool StagesBesideTarget(uint8_t operation) {
  return operation == script::kOpWrite || operation == script::kOpReplace || operation == script::kOpPatch;
}

bool Skip(HANDLE script, DWORD bytes) {
  LARGE_INTEGER distance;
  distance.QuadPart = bytes;
  return ::SetFilePointerEx(script, distance, nullptr, FILE_CURRENT) != FALSE;
}

int CheckNames(CUpdateWorker& worker, HANDLE script, const std::string& installFolder) {
  // With no name of its own, a record acts on the previous record's name.
  std::string name = worker.m_currentFileName;
  for (DWORD index = 0; index < worker.m_settings.fileRecordCount; ++index) {
    script::FileRecordHeader header;
    if (ReadRecordHeader(script, header, worker.Run()) != code::kOk) return code::kOk;
    if (header.nameLength > 0 && ReadRecordName(script, header.nameLength, name, worker.Run()) != code::kOk)
      return code::kOk;
    const uint8_t operation = ChosenOperation(header.operation);
    std::string target;
    if (!TargetForName(installFolder, name, operation, target)) {
      worker.m_currentFileName = name;
      return code::kFileUnsafeName;
    }
    // The step reads data for these and none for a delete record; a record without an
    // operation ends the step in its turn.
    if (operation == 0 || (operation != script::kOpDelete && !Skip(script, header.dataSize))) return code::kOk;
  }
  return code::kOk;
}

}  // namespace

bool TargetForName(const std::string& installFolder, const std::string& name, uint8_t operation, std::string& target) {
  // Names come from the package: none may reach outside the install folder or overflow a path.
  if (!IsSafeRelativeName(name)) return false;
  target = AppendToFolder(installFolder, name);
  if (target.size() >= MAX_PATH) return false;
  return !StagesBesideTarget(operation) || StagingPathFor(target).size() < MAX_PATH;
}

int CheckEveryRecordName(CUpdateWorker& worker, HANDLE script) {
  // A script that cannot be read twice (one served through a pipe) is checked record by record.
  if (::GetFileType(script) != FILE_TYPE_DISK) return code::kOk;
  LARGE_INTEGER start;
  const LARGE_INTEGER here = {};
  if (!::SetFilePointerEx(script, here, &start, FILE_CURRENT)) return code::kOk;
  // Without an install folder there is nothing to check against: the first record ends the
  // step with the lookup's code.
  std::string installFolder;
  const int result =
      LookUpInstallFolder(worker, installFolder) == code::kOk ? CheckNames(worker, script, installFolder) : code::kOk;
  if (!::SetFilePointerEx(script, start, nullptr, FILE_BEGIN)) {
    worker.Run().RecordLastOsError();
    return code::kFileReadHeader;
  }
  return result;
}
