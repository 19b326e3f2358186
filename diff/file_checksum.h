// CRC-32 (IEEE 802.3, as zlib and ZIP compute it) of a whole file, read in 64 KiB blocks.
#pragma once
#include <windows.h>

#include <array>
#include <cstdint>

namespace diff {

constexpr uint32_t kCrcPolynomial = 0xEDB88320;  // reflected

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t entry = n;
    for (int shift = 0; shift < 8; ++shift) entry = (entry & 1) ? (entry >> 1) ^ kCrcPolynomial : entry >> 1;
    table[n] = entry;
  }
  return table;
}

// One lookup per byte: register = table[(register ^ byte) & 0xFF] ^ (register >> 8).
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

}  // namespace diff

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
