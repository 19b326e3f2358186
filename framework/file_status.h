// CFile status: a file's times, size and attributes, read and written by path.
#pragma once
#include <windows.h>

#include <cstdint>

#include "framework/time.h"

struct CFileStatus {
  CTime m_ctime;  // creation
  CTime m_mtime;  // last write
  CTime m_atime;  // last access
  uint64_t m_size = 0;
  DWORD m_attribute = 0;
  char m_szFullName[MAX_PATH] = {};
};

class CFile {
 public:
  // False when the file does not exist, its full path cannot be formed or has 260 characters or
  // more, or the name holds a wildcard. Times that cannot be converted are 0.
  static bool GetStatus(const char* fileName, CFileStatus& status);
  // Writes the status's times to the file; a time of 0 is left as it is, and with a last-write
  // time of 0 no time is written at all. False when the file cannot be opened or the times not set.
  static bool SetStatus(const char* fileName, const CFileStatus& status);
};
