#include "diff/file_checksum.h"

#include "framework/handles.h"

bool CFileChecksum::AddFile(const char* path) {
  CHandle file(::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                             nullptr));
  if (!file.IsValid()) return false;
  CHeapBlock block(kBlockSize, false);
  if (!block.IsValid()) return false;
  const BYTE* bytes = block.Get();
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(file.Get(), block.Get(), kBlockSize, &read, nullptr)) return false;
    if (read == 0) return true;
    uint32_t crc = m_register;
    for (DWORD i = 0; i < read; ++i) crc = diff::kCrcTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    m_register = crc;
  }
}
