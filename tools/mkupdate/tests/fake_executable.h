// The smallest file that passes as a 32-bit Windows program: MZ, e_lfanew, PE header, a PE32
// optional header and one section whose raw data ends the file.
#pragma once
#include <cstring>

#include "byte_io.h"

namespace mkupdate {

inline Bytes FakeExecutable() {
  Bytes exe(0x400, 0);
  auto put16 = [&exe](size_t at, uint16_t v) { exe[at] = v & 0xFF; exe[at + 1] = v >> 8; };
  auto put32 = [&](size_t at, uint32_t v) { put16(at, v & 0xFFFF); put16(at + 2, v >> 16); };
  exe[0] = 'M';
  exe[1] = 'Z';
  put32(0x3C, 0x80);
  std::memcpy(exe.data() + 0x80, "PE\0\0", 4);
  put16(0x84, 0x014C);  // i386
  put16(0x86, 1);       // one section
  put16(0x94, 0xE0);    // optional header size
  put16(0x96, 0x0102);  // executable image, 32-bit
  put16(0x98, 0x010B);  // PE32
  put32(0x98 + 60, 0x200);  // size of headers
  put32(0x98 + 92, 16);     // data directories
  std::memcpy(exe.data() + 0x178, ".text", 5);
  put32(0x178 + 16, 0x200);  // raw size
  put32(0x178 + 20, 0x200);  // raw offset
  return exe;
}

}  // namespace mkupdate
