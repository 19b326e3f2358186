// The entry's checksum covers the header and the difference alike; the difference's own header
// must then name the forms the build has at hand.
#include "cache_entry.h"

#include <cstring>

#include "diff_file.h"
#include "difference_key.h"

namespace mkupdate {
namespace {

constexpr char kMagic[] = "MKUDIFC1";
constexpr size_t kMagicSize = 8;
constexpr size_t kKeySize = 64;
constexpr size_t kHeadSize = kMagicSize + kKeySize + 3 * 8;
constexpr size_t kChecksumSize = 32;

}  // namespace

Bytes EncodeCacheEntry(const std::string& key, const PatchCandidate& candidate) {
  Bytes out;
  PutBytes(out, kMagic, kMagicSize);
  PutString(out, key);
  PutLe64(out, candidate.packedDiff);
  PutLe64(out, candidate.packedWhole);
  PutLe64(out, candidate.diffFile.size());
  out.insert(out.end(), candidate.diffFile.begin(), candidate.diffFile.end());
  Bytes checksum = Sha256Of(out.data(), out.size());
  out.insert(out.end(), checksum.begin(), checksum.end());
  return out;
}

Status DecodeCacheEntry(ByteView stored, const EntryExpectation& expected, PatchCandidate& candidate) {
  if (stored.size < kHeadSize + kChecksumSize || std::memcmp(stored.data, kMagic, kMagicSize) != 0) {
    return Status::Fail("not a cache entry of this mkupdate (it does not begin with " + std::string(kMagic) + ")");
  }
  const uint8_t* p = stored.data;
  uint64_t diffSize = GetLe64(p + kHeadSize - 8);
  if (diffSize != stored.size - kHeadSize - kChecksumSize) {
    return Status::Fail("cut short or too long: " + std::to_string(stored.size) + " bytes for a difference of " +
                        std::to_string(diffSize));
  }
  const size_t covered = stored.size - kChecksumSize;
  if (Sha256Of(p, covered) != Bytes(p + covered, p + stored.size)) return Status::Fail("its checksum does not match");
  if (std::string(reinterpret_cast<const char*>(p + kMagicSize), kKeySize) != expected.key) {
    return Status::Fail("it holds another key than its name");
  }
  delta::DiffFileInfo info;
  Status status = delta::ReadDiffFile(p + kHeadSize, static_cast<size_t>(diffSize), info);
  if (!status.ok()) return Status::Fail("its difference file: " + status.message());
  if (info.oldSize != expected.oldSize || info.newSize != expected.newSize || info.targetName != expected.targetName ||
      info.newTime != expected.newTime) {
    return Status::Fail("its difference file was made for other forms of the file");
  }
  candidate.packedDiff = GetLe64(p + kMagicSize + kKeySize);
  candidate.packedWhole = GetLe64(p + kMagicSize + kKeySize + 8);
  candidate.diffFile.assign(p + kHeadSize, p + kHeadSize + diffSize);
  return Status();
}

}  // namespace mkupdate
