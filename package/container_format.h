// Block container layout: a 12-byte header, then one zlib stream. Shared with the authoring tool.
#pragma once
#include <cstdint>

namespace container {

constexpr uint32_t kMagic = 0x1A43574D;  // "MWC" 0x1A
constexpr uint32_t kHeaderSize = 12;

#pragma pack(push, 1)
struct Header {
  uint32_t magic;
  uint32_t uncompressedSize;
  uint32_t compressedSize;  // bytes of the zlib stream that follows
};
#pragma pack(pop)
static_assert(sizeof(Header) == kHeaderSize);

// Result codes of the decode functions.
constexpr int kOk = 0;
constexpr int kNoMemory = 2;
constexpr int kBadMagic = 3;
constexpr int kSourceFile = 4;
constexpr int kDestinationFile = 5;
constexpr int kBadArgument = 6;  // also: length is not 12 + compressed size, or a buffer cannot be released

}  // namespace container
