// CRC-32 (IEEE 802.3, as zlib and ZIP compute it) of a whole file, read in 64 KiB blocks.
#pragma once
#include <windows.h>

#include <cstdint>

// Made for one file: AddFile once, then Value only when AddFile returned true.
class CFileChecksum {
 public:
  CFileChecksum() = default;
  virtual ~CFileChecksum() = default;
  CFileChecksum(const CFileChecksum&) = delete;
  CFileChecksum& operator=(const CFileChecksum&) = delete;

  // Feeds the whole file into the register; false when it cannot be opened (a folder cannot)
  // or a read fails, and the register then holds a partial result.
  bool AddFile(const char* path);
  uint32_t Value() const { return ~m_register; }

  static constexpr DWORD kBlockSize = 65536;

 private:
  uint32_t m_register = 0xFFFFFFFF;
};
