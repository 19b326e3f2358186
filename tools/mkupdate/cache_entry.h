// One entry of the difference cache as stored: a patch candidate under its key, with a checksum
// over all of it, so that a torn, damaged or foreign file is recognised and never used.
#pragma once
#include <cstdint>
#include <string>

#include "byte_io.h"
#include "patch_candidate.h"
#include "status.h"

namespace mkupdate {

// Layout, integers little-endian:
//   8 bytes "MKUDIFC1", 64 bytes the key (hexadecimal digits),
//   8 bytes packed difference size, 8 bytes packed whole size, 8 bytes difference file size,
//   the difference file, 32 bytes SHA-256 of everything before.
Bytes EncodeCacheEntry(const std::string& key, const PatchCandidate& candidate);

// What the difference must fit besides its key: the forms it was made for.
struct EntryExpectation {
  std::string key;
  uint64_t oldSize = 0;
  uint64_t newSize = 0;
  std::string targetName;
  uint64_t newTime = 0;
};

// The message says what does not hold (for a warning that names the file).
Status DecodeCacheEntry(ByteView stored, const EntryExpectation& expected, PatchCandidate& candidate);

}  // namespace mkupdate
