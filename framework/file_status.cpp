/*
 * Reads a file's attributes, size and times through a one-file directory search, and writes times
 * back through an opened handle. The two directions share CFileStatus, where a zero CTime means
 * that there is no time to write.
 */
#include "framework/file_status.h"

#include <cstring>

#include "framework/handles.h"

bool CFile::GetStatus(const char* fileName, CFileStatus& status) {
  status = CFileStatus();
  char* namePart = nullptr;
  const DWORD length = ::GetFullPathNameA(fileName, MAX_PATH, status.m_szFullName, &namePart);
  // On success the length excludes the terminating null, so 259 is the longest that fits; a larger
  // need is returned as the required size.
  if (length == 0 || length >= MAX_PATH) {
    status.m_szFullName[0] = '\0';
    return false;
  }
  // The search would take them as wildcards and report another file. Neither can be the second
  // byte of a double-byte character.
  if (std::strpbrk(fileName, "*?") != nullptr) return false;
  WIN32_FIND_DATAA found;
  CFindHandle search(::FindFirstFileA(fileName, &found));
  if (!search.IsValid()) return false;
  status.m_attribute = found.dwFileAttributes;
  // A high part of 1 and a low part of 0 give 4294967296 bytes.
  status.m_size = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
  status.m_ctime = CTime(found.ftCreationTime);
  status.m_atime = CTime(found.ftLastAccessTime);
  status.m_mtime = CTime(found.ftLastWriteTime);
  return true;
}

bool CFile::SetStatus(const char* fileName, const CFileStatus& status) {
  FILETIME lastWrite;
  if (!status.m_mtime.GetAsFileTime(lastWrite)) return true;
  FILETIME creation;
  FILETIME lastAccess;
  const bool hasCreation = status.m_ctime.GetAsFileTime(creation);
  const bool hasLastAccess = status.m_atime.GetAsFileTime(lastAccess);
  CHandle file(::CreateFileA(fileName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsValid()) return false;
  // A null pointer tells SetFileTime to leave that time unchanged.
  return ::SetFileTime(file.Get(), hasCreation ? &creation : nullptr, hasLastAccess ? &lastAccess : nullptr,
                       &lastWrite) != FALSE;
}
