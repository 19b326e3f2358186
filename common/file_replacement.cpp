#include "common/file_replacement.h"

#include <windows.h>
#include <ntsecapi.h>

#include "common/paths.h"
#include "common/work_folder_names.h"
#include "framework/handles.h"

namespace {

constexpr char kStagingSuffix[] = ".new";
constexpr DWORD kCopyPieceSize = 1 << 20;

std::string NewStagingName() {
  unsigned char bytes[kRunNameDigits / 2] = {};
  // Without the generator the process's id and tick count still keep runs apart.
  if (!RtlGenRandom(bytes, sizeof bytes)) {
    const DWORD id = ::GetCurrentProcessId();
    const DWORD ticks = ::GetTickCount();
    for (size_t i = 0; i < 4; ++i) {
      bytes[i] = static_cast<unsigned char>(id >> (8 * i));
      bytes[i + 4] = static_cast<unsigned char>(ticks >> (8 * i));
    }
  }
  static const char kHexDigits[] = "0123456789abcdef";
  std::string name = kRunNamePrefix;
  for (unsigned char byte : bytes) {
    name += kHexDigits[byte >> 4];
    name += kHexDigits[byte & 0x0F];
  }
  return name + kStagingSuffix;
}

// Deletes what killed runs staged in folder: files of the staging form that are not this run's.
void RemoveStaleStaging(const std::string& folder) {
  WIN32_FIND_DATAA found;
  CFindHandle search(::FindFirstFileA((folder + kRunNamePrefix + "*").c_str(), &found));
  if (!search.IsValid()) return;
  do {
    const std::string name = found.cFileName;
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) continue;
    if (!IsStagingName(name) || lstrcmpiA(name.c_str(), StagingName().c_str()) == 0) continue;
    const std::string path = folder + name;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
      ::SetFileAttributesA(path.c_str(), found.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
    }
    ::DeleteFileA(path.c_str());
  } while (::FindNextFileA(search.Get(), &found));
}

bool CopyContents(HANDLE from, HANDLE to) {
  CHeapBlock buffer(kCopyPieceSize, false);
  if (!buffer.IsValid()) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(from, buffer.Get(), kCopyPieceSize, &read, nullptr)) return false;
    if (read == 0) return true;
    DWORD written = 0;
    if (!::WriteFile(to, buffer.Get(), read, &written, nullptr)) return false;
    if (written != read) {
      ::SetLastError(ERROR_DISK_FULL);
      return false;
    }
  }
}

}  // namespace

const std::string& StagingName() {
  // Drawn at its first use, by the update's worker thread: the only thread that stages.
  static const std::string name = NewStagingName();
  return name;
}

std::string StagingPathFor(const std::string& target) {
  return target.substr(0, FileNameStart(target)) + StagingName();
}

bool IsStagingName(const std::string& name) {
  const size_t prefix = kRunNamePrefixLength;
  const size_t suffix = sizeof kStagingSuffix - 1;
  if (name.size() != prefix + kRunNameDigits + suffix) return false;
  if (lstrcmpiA(name.substr(0, prefix).c_str(), kRunNamePrefix) != 0) return false;
  if (lstrcmpiA(name.substr(prefix + kRunNameDigits).c_str(), kStagingSuffix) != 0) return false;
  for (size_t i = prefix; i < prefix + kRunNameDigits; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool CopyToStaged(const std::string& source, const std::string& staged) {
  RemoveStaleStaging(staged.substr(0, FileNameStart(staged)));
  CHandle from(::CreateFileA(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!from.IsValid()) return false;
  // CREATE_NEW: a file already of this name is no file of this run's to overwrite. No
  // security attributes: the new file inherits what its folder gives.
  CHandle to(::CreateFileA(staged.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!to.IsValid()) return false;
  FILETIME creation, access, lastWrite;
  const bool copied = CopyContents(from.Get(), to.Get()) && ::GetFileTime(from.Get(), &creation, &access, &lastWrite) &&
                      ::SetFileTime(to.Get(), &creation, &access, &lastWrite) && ::FlushFileBuffers(to.Get());
  if (copied) return true;
  // The failing call's own error, not that of the cleanup.
  const DWORD error = ::GetLastError();
  to.Close();
  ::DeleteFileA(staged.c_str());
  ::SetLastError(error);
  return false;
}

bool ReplaceInOneStep(const std::string& staged, const std::string& target) {
  const DWORD attributes = ::GetFileAttributesA(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return ::MoveFileExA(staged.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}
