/*
 * Forms the staged path beside a target and renames that file over it.
 */
#include "app/file_replacement.h"

#include <windows.h>

#include "app/paths.h"

std::string StagingPathFor(const std::string& target, const char* stagedName) {
  return target.substr(0, FileNameStart(target)) + stagedName;
}

bool ReplaceInOneStep(const std::string& staged, const std::string& target) {
  const DWORD attributes = ::GetFileAttributesA(target.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing target would
  // count as read-only.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return ::MoveFileExA(staged.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}
