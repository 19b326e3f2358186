// Command stream interpreter with big-endian operands, and the header checks around it.
#include "diff_applier.h"

#include "compression.h"
#include "diff/diff_format.h"

namespace mkupdate {

Status ApplyCommandStream(const uint8_t* oldData, size_t oldSize, const uint8_t* stream,
                          size_t streamSize, Bytes& out, size_t& consumed) {
  out.clear();
  size_t pos = 0;
  while (true) {
    if (pos >= streamSize) return Status::Fail("command stream ends before its end code");
    uint8_t code = stream[pos++];
    if (code == diff::kEnd) break;
    if (code <= diff::kMaxLiteral) {
      if (streamSize - pos < code) return Status::Fail("command stream ends inside literal data");
      PutBytes(out, stream + pos, code);
      pos += code;
      continue;
    }
    if (code < diff::kCopyUshortUbyte || code > diff::kCopyIntInt) {
      return Status::Fail("command stream holds the refused code " + std::to_string(code));
    }
    size_t operands = diff::kCopyOperandBytes[code - diff::kCopyUshortUbyte];
    if (streamSize - pos < operands) return Status::Fail("command stream ends inside a copy's operands");
    const uint8_t* p = stream + pos;
    pos += operands;
    bool wideOffset = code >= diff::kCopyIntUbyte;
    uint32_t offset = wideOffset ? GetBe32(p) : GetBe16(p);
    p += wideOffset ? 4 : 2;
    int lengthForm = (code - diff::kCopyUshortUbyte) % 3;
    uint32_t length = lengthForm == 0 ? p[0] : lengthForm == 1 ? GetBe16(p) : GetBe32(p);
    if (uint64_t(offset) + length > oldSize) {
      return Status::Fail("copy of " + std::to_string(length) + " bytes at old offset " +
                          std::to_string(offset) + " reaches past the old file");
    }
    PutBytes(out, oldData + offset, length);
  }
  consumed = pos;
  return Status();
}

Status ApplyDifferenceFile(ByteView diffFile, ByteView oldData, Bytes& out) {
  DiffFileInfo info;
  Status read = ReadDiffFile(diffFile.data, diffFile.size, info);
  if (!read.ok()) return read;
  if (info.oldSize != oldData.size) {
    return Status::Fail("old file has " + std::to_string(oldData.size) +
                        " bytes, the difference expects " + std::to_string(info.oldSize));
  }
  if (Crc32(oldData.data, oldData.size) != info.oldCrc) {
    return Status::Fail("old file's CRC-32 differs from the one the difference expects");
  }
  size_t consumed = 0;
  Status applied = ApplyCommandStream(oldData.data, oldData.size, diffFile.data + info.streamOffset,
                                      diffFile.size - info.streamOffset, out, consumed);
  if (!applied.ok()) return applied;
  if (info.streamOffset + consumed != diffFile.size) {
    return Status::Fail("difference file has bytes after its end code");
  }
  if (out.size() != info.newSize) {
    return Status::Fail("result has " + std::to_string(out.size()) + " bytes, the header says " +
                        std::to_string(info.newSize));
  }
  if (Crc32(out.data(), out.size()) != info.newCrc) {
    return Status::Fail("result's CRC-32 differs from the header's new CRC");
  }
  return Status();
}

}  // namespace mkupdate
