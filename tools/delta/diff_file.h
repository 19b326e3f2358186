// Difference files: the "ORBADIFF" header, the target name and the command stream, and the
// meaning this tool gives to the 8 header bytes at offset 28 that the patcher does not read.
#pragma once
#include <cstdint>
#include <string>

#include "byte_io.h"
#include "diff/diff_format.h"

namespace delta {

// The 8 bytes at offset 28 (diff::Header::toolData), little-endian:
//   offset 28, 2 bytes: encoder revision, kEncoderRevision (0 means another tool wrote the file)
//   offset 30, 1 byte:  cost profile the encoder chose (index into its table of profiles)
//   offset 31, 1 byte:  search tail of the match finder (bytes)
//   offset 32, 4 bytes: number of copy commands in the stream
struct DiffToolData {
  uint16_t encoderRevision = 0;
  uint8_t profile = 0;
  uint8_t searchTail = 0;
  uint32_t copyCount = 0;
};
constexpr uint16_t kEncoderRevision = 1;

uint64_t PackToolData(const DiffToolData& data);
DiffToolData UnpackToolData(uint64_t value);

struct DiffFileInfo {
  uint32_t version = 0;
  uint32_t oldSize = 0;
  uint32_t newSize = 0;
  uint32_t oldCrc = 0;
  uint32_t newCrc = 0;
  DiffToolData toolData;
  uint64_t newTime = 0;
  std::string targetName;   // bytes as stored, in the product's code page
  size_t streamOffset = 0;  // where the command stream begins
};

mkupdate::Bytes WriteDiffFile(const DiffFileInfo& info, const mkupdate::Bytes& stream);
// What comes before the command stream: the header and the terminated target name.
mkupdate::Bytes DiffFileHead(const DiffFileInfo& info);
// Where the tool data lie in the header, and their 8 bytes as stored.
constexpr size_t kToolDataOffset = 28;
mkupdate::Bytes EncodeToolData(const DiffToolData& data);
// Reads the header and target name; checks magic, version and the name's terminator.
mkupdate::Status ReadDiffFile(const uint8_t* data, size_t size, DiffFileInfo& info);

}  // namespace delta
