// A process-heap buffer that serves one entry after another, growing only when an entry needs
// more: the pages of a fresh block for every entry cost more than the entry's own work.
#pragma once
#include <windows.h>

#include "framework/handles.h"

class CReusableBuffer {
 public:
  CReusableBuffer() = default;
  CReusableBuffer(const CReusableBuffer&) = delete;
  CReusableBuffer& operator=(const CReusableBuffer&) = delete;

  // At least size bytes, their contents undefined; null when they cannot be allocated.
  BYTE* Reserve(DWORD size) {
    if (!m_block.IsValid() || size > m_capacity) {
      // The old contents are not needed: freeing first keeps the peak at one block.
      m_block.Free();
      m_capacity = 0;
      // A block of size 0 is still a block.
      m_block = CHeapBlock(size == 0 ? 1 : size, false);
      if (!m_block.IsValid()) return nullptr;
      m_capacity = size;
    }
    return m_block.Get();
  }

 private:
  CHeapBlock m_block;
  DWORD m_capacity = 0;
};
