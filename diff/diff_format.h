// Difference file layout: the "ORBADIFF" header, the target name, then a GDIFF command stream
// with big-endian operands. Shared with the authoring tool.
#pragma once
#include <cstdint>

namespace diff {

constexpr char kMagic[8] = {'O', 'R', 'B', 'A', 'D', 'I', 'F', 'F'};
constexpr uint32_t kMaxVersion = 1;

#pragma pack(push, 1)
struct Header {
  char magic[8];
  uint32_t version;
  uint32_t oldSize;
  uint32_t newSize;
  uint32_t oldCrc;
  uint32_t newCrc;
  uint64_t toolData;  // written by the authoring tool, not read by the patcher
  uint64_t newTime;   // FILETIME: the new form's last-write time
};
#pragma pack(pop)
static_assert(sizeof(Header) == 44);

// Command codes.
constexpr uint8_t kEnd = 0;
constexpr uint8_t kMaxLiteral = 246;  // codes 1-246 carry that many literal bytes
constexpr uint8_t kDataUshort = 247;  // refused
constexpr uint8_t kDataInt = 248;     // refused
constexpr uint8_t kCopyUshortUbyte = 249;
constexpr uint8_t kCopyUshortUshort = 250;
constexpr uint8_t kCopyUshortInt = 251;
constexpr uint8_t kCopyIntUbyte = 252;
constexpr uint8_t kCopyIntUshort = 253;
constexpr uint8_t kCopyIntInt = 254;
constexpr uint8_t kCopyLongInt = 255;  // refused

// Operand bytes of the copy codes 249-254.
constexpr uint8_t kCopyOperandBytes[6] = {3, 4, 6, 5, 6, 8};

}  // namespace diff
