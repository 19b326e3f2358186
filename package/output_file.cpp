#include "package/output_file.h"

#include "common/paths.h"

HANDLE CreateOutputFile(const std::string& path) {
  if (!CreatePathFolders(path)) return INVALID_HANDLE_VALUE;
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  // CREATE_ALWAYS fails on an existing read-only file, so the attribute has to go first.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    ::SetFileAttributesA(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  SECURITY_ATTRIBUTES security = {sizeof security, nullptr, TRUE};
  return ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, &security, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}
