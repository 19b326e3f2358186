// The smallest file that passes as a 32-bit Windows program: MZ, e_lfanew, PE header.
#pragma once
#include <cstring>

#include "byte_io.h"

namespace mkupdate {

inline Bytes FakeExecutable() {
  Bytes exe(0x200, 0);
  exe[0] = 'M';
  exe[1] = 'Z';
  exe[0x3C] = 0x80;
  std::memcpy(exe.data() + 0x80, "PE\0\0", 4);
  exe[0x84] = 0x4C;  // i386
  exe[0x85] = 0x01;
  exe[0x96] = 0x02;  // characteristics: executable image
  return exe;
}

}  // namespace mkupdate
