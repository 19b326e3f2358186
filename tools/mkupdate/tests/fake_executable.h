// The smallest files that pass as a 32-bit Windows program: MZ, e_lfanew, PE header, a PE32
// optional header, a .text section and, for a stub, a .rsrc section that holds the updater's
// mark (an RCDATA resource named ORBA_UPDATER) and ends the file.
#pragma once
#include <cstring>
#include <string>

#include "byte_io.h"
#include "res/updater_marker.h"

namespace mkupdate {

// markText: the mark's bytes; "" leaves the resource section out (a program, not the updater).
inline Bytes FakeExecutableWithMark(const std::string& markText) {
  const bool marked = !markText.empty();
  Bytes exe(marked ? 0x600 : 0x400, 0);
  auto put16 = [&exe](size_t at, uint16_t v) {
    exe[at] = v & 0xFF;
    exe[at + 1] = v >> 8;
  };
  auto put32 = [&](size_t at, uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  exe[0] = 'M';
  exe[1] = 'Z';
  put32(0x3C, 0x80);
  std::memcpy(exe.data() + 0x80, "PE\0\0", 4);
  put16(0x84, 0x014C);                         // i386
  put16(0x86, marked ? 2 : 1);                 // sections
  put16(0x94, 0xE0);                           // optional header size
  put16(0x96, 0x0102);                         // executable image, 32-bit
  put16(0x98, 0x010B);                         // PE32
  put32(0x98 + 32, 0x1000);                    // section alignment
  put32(0x98 + 36, 0x200);                     // file alignment
  put32(0x98 + 56, marked ? 0x3000 : 0x2000);  // size of image
  put32(0x98 + 60, 0x200);                     // size of headers
  put32(0x98 + 92, 16);                        // data directories
  std::memcpy(exe.data() + 0x178, ".text", 5);
  put32(0x178 + 8, 0x200);    // virtual size
  put32(0x178 + 12, 0x1000);  // virtual address
  put32(0x178 + 16, 0x200);   // raw size
  put32(0x178 + 20, 0x200);   // raw offset
  if (!marked) return exe;
  put32(0x98 + 96 + 2 * 8, 0x2000);  // resource directory
  put32(0x98 + 96 + 2 * 8 + 4, 0x200);
  std::memcpy(exe.data() + 0x1A0, ".rsrc", 5);
  put32(0x1A0 + 8, 0x200);
  put32(0x1A0 + 12, 0x2000);
  put32(0x1A0 + 16, 0x200);
  put32(0x1A0 + 20, 0x400);
  put32(0x1A0 + 36, 0x40000040);  // initialized data, readable
  const size_t r = 0x400;
  put16(r + 14, 1);   // root: one numbered type
  put32(r + 16, 10);  // RCDATA
  put32(r + 20, 0x80000000u | 0x18);
  put16(r + 0x18 + 12, 1);  // type: one named entry
  put32(r + 0x28, 0x80000000u | 0x60);
  put32(r + 0x2C, 0x80000000u | 0x30);
  put16(r + 0x30 + 14, 1);  // name: one language, neutral
  put32(r + 0x44, 0x48);
  put32(r + 0x48, 0x2000 + 0x80);  // data entry: RVA, size
  put32(r + 0x4C, static_cast<uint32_t>(markText.size()));
  const std::string name = UPDATER_MARKER_NAME;
  put16(r + 0x60, static_cast<uint16_t>(name.size()));
  for (size_t i = 0; i < name.size(); ++i) put16(r + 0x62 + 2 * i, static_cast<uint8_t>(name[i]));
  std::memcpy(exe.data() + r + 0x80, markText.data(), markText.size());
  return exe;
}

// A stub as mkupdate takes it: marked with the updater version it was built with.
inline Bytes FakeExecutable() { return FakeExecutableWithMark(UPDATER_MARKER_TEXT); }

}  // namespace mkupdate
