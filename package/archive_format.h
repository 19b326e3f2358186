// Package archive layout: directory header and entries, appended to the executable and located
// by the offset trailer, its last four bytes (in front of the certificate table once the file is
// signed: package/certificate_table.h). The authoring tool puts 0 to 7 zero bytes between the
// last entry and the trailer, so that the file's length is a multiple of 8. Shared with the
// authoring tool.
#pragma once
#include <cstdint>

namespace archive {

constexpr uint16_t kDirectorySignature = 0x4B41;  // "AK"
constexpr uint16_t kEntrySignature = 0x4B46;      // "FK"
constexpr uint16_t kStoredFlag = 0x8000;          // in nameLengthAndFlags: data stored as is
constexpr uint16_t kNameLengthMask = 0x7FFF;
constexpr uint32_t kTrailerSize = 4;  // the package offset at the end of the file

#pragma pack(push, 1)
struct DirectoryHeader {
  uint16_t signature;
  uint16_t headerSize;  // 10
  uint16_t entryCount;
  uint32_t totalSize;  // size of the finished update script; not read by the extractor
};

struct EntryHeader {
  uint16_t signature;
  uint16_t nameLengthAndFlags;  // bits 0-14 name length, bit 15 stored
  uint64_t creationTime;        // FILETIME
  uint64_t lastWriteTime;       // FILETIME, also used as last-access time
  uint32_t dataSize;            // bytes stored in the package (a container with its header)
};
#pragma pack(pop)
static_assert(sizeof(DirectoryHeader) == 10);
static_assert(sizeof(EntryHeader) == 24);

}  // namespace archive
