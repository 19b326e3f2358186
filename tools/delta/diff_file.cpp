// Difference file header and target name, written and read field by field in little-endian.
#include "diff_file.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace delta {

// Packs the four fields into one number whose little-endian bytes match the header layout:
// revision lowest, then profile, search tail and copy count. Revision 1, profile 2, tail 16 and 3
// copies give 0x0000000310020001.
uint64_t PackToolData(const DiffToolData& data) {
  // Each field is widened to 64 bits before its shift; a 32-bit copyCount shifted by 32 would be
  // undefined.
  return uint64_t(data.encoderRevision) | (uint64_t(data.profile) << 16) | (uint64_t(data.searchTail) << 24) |
         (uint64_t(data.copyCount) << 32);
}

DiffToolData UnpackToolData(uint64_t value) {
  DiffToolData data;
  // The narrowing casts cut off the fields above, so no masks are needed.
  data.encoderRevision = static_cast<uint16_t>(value);
  data.profile = static_cast<uint8_t>(value >> 16);
  data.searchTail = static_cast<uint8_t>(value >> 24);
  data.copyCount = static_cast<uint32_t>(value >> 32);
  return data;
}

mkupdate::Bytes EncodeToolData(const DiffToolData& data) {
  mkupdate::Bytes out;
  mkupdate::PutLe64(out, PackToolData(data));
  return out;
}

// The stream follows the name's terminator directly, which is where ReadDiffFile sets
// streamOffset.
mkupdate::Bytes WriteDiffFile(const DiffFileInfo& info, const mkupdate::Bytes& stream) {
  mkupdate::Bytes out = DiffFileHead(info);
  mkupdate::PutBytes(out, stream.data(), stream.size());
  return out;
}

mkupdate::Bytes DiffFileHead(const DiffFileInfo& info) {
  static_assert(offsetof(diff::Header, toolData) == kToolDataOffset);
  mkupdate::Bytes out;
  // The order of these writes must follow diff::Header, because ReadDiffFile fetches each field by
  // its offsetof.
  mkupdate::PutBytes(out, diff::kMagic, sizeof(diff::kMagic));
  mkupdate::PutLe32(out, info.version);
  mkupdate::PutLe32(out, info.oldSize);
  mkupdate::PutLe32(out, info.newSize);
  mkupdate::PutLe32(out, info.oldCrc);
  mkupdate::PutLe32(out, info.newCrc);
  mkupdate::PutLe64(out, PackToolData(info.toolData));
  mkupdate::PutLe64(out, info.newTime);
  mkupdate::PutString(out, info.targetName);
  // ReadDiffFile finds the name's end by this zero, so a zero inside targetName would end the name
  // early.
  out.push_back(0);
  return out;
}

// On failure info may already be partly filled: the version is checked only after the fixed fields
// are stored.
mkupdate::Status ReadDiffFile(const uint8_t* data, size_t size, DiffFileInfo& info) {
  if (size < sizeof(diff::Header)) return mkupdate::Status::Fail("difference file shorter than its header");
  if (std::memcmp(data, diff::kMagic, sizeof(diff::kMagic)) != 0) {
    return mkupdate::Status::Fail("not a difference file (no ORBADIFF magic)");
  }
  info.version = mkupdate::GetLe32(data + offsetof(diff::Header, version));
  info.oldSize = mkupdate::GetLe32(data + offsetof(diff::Header, oldSize));
  info.newSize = mkupdate::GetLe32(data + offsetof(diff::Header, newSize));
  info.oldCrc = mkupdate::GetLe32(data + offsetof(diff::Header, oldCrc));
  info.newCrc = mkupdate::GetLe32(data + offsetof(diff::Header, newCrc));
  info.toolData = UnpackToolData(mkupdate::GetLe64(data + offsetof(diff::Header, toolData)));
  info.newTime = mkupdate::GetLe64(data + offsetof(diff::Header, newTime));
  if (info.version > diff::kMaxVersion) {
    return mkupdate::Status::Fail("difference file version " + std::to_string(info.version) +
                                  " is newer than the updater accepts");
  }
  const uint8_t* name = data + sizeof(diff::Header);
  // The 260 bytes include the terminator, so a name has at most 259. With nothing after the
  // header, room is 0 and the search fails.
  size_t room = std::min<size_t>(size - sizeof(diff::Header), 260);
  const void* end = std::memchr(name, 0, room);
  if (end == nullptr) return mkupdate::Status::Fail("difference file's target name has no terminator within 260 bytes");
  info.targetName.assign(reinterpret_cast<const char*>(name), static_cast<const uint8_t*>(end) - name);
  // The 1 skips the terminator: a 7-byte name puts the stream 8 bytes past the header.
  info.streamOffset = sizeof(diff::Header) + info.targetName.size() + 1;
  return mkupdate::Status();
}

}  // namespace delta
