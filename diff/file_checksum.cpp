#include "diff/file_checksum.h"

#include <libdeflate.h>

#include "framework/handles.h"

bool CFileChecksum::AddFile(const char* path) {
  CHandle file(
      ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsValid()) return false;
  CHeapBlock block(kBlockSize, false);
  if (!block.IsValid()) return false;
  const BYTE* bytes = block.Get();
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(file.Get(), block.Get(), kBlockSize, &read, nullptr)) return false;
    if (read == 0) return true;
    // libdeflate's CRC-32 (carry-less multiplication where the processor has it) takes and
    // gives the register inverted, as zlib's does.
    m_register = ~libdeflate_crc32(~m_register, bytes, read);
  }
}
