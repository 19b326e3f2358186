#include "tests/support/diff_builder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "tests/support/temp_folder.h"

namespace {

void AppendBigEndian(ByteVector* bytes, uint32_t value, int width) {
  for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
    bytes->push_back(static_cast<unsigned char>(value >> shift));
}

template <typename T>
void AppendLittleEndian(ByteVector* bytes, T value) {
  for (size_t i = 0; i < sizeof(T); ++i) bytes->push_back(static_cast<unsigned char>(value >> (8 * i)));
}

}  // namespace

uint32_t ZlibCrc32(const ByteVector& bytes) {
  return static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), bytes.data(), static_cast<uInt>(bytes.size())));
}

ByteVector PatternBytes(size_t count, uint32_t seed) {
  ByteVector bytes(count);
  uint32_t state = seed * 2654435761u + 1;
  for (auto& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    // The top byte is used because the low bits of this kind of generator have short periods; the
    // lowest byte would repeat every 256 steps.
    byte = static_cast<unsigned char>(state >> 24);
  }
  return bytes;
}

DiffBuilder::DiffBuilder() {
  std::memcpy(header.magic, diff::kMagic, sizeof header.magic);
  header.version = 1;
}

DiffBuilder::DiffBuilder(const std::string& name, const ByteVector& oldForm, const ByteVector& newForm)
    : DiffBuilder() {
  targetName = name;
  header.oldSize = static_cast<uint32_t>(oldForm.size());
  header.newSize = static_cast<uint32_t>(newForm.size());
  header.oldCrc = ZlibCrc32(oldForm);
  header.newCrc = ZlibCrc32(newForm);
}

DiffBuilder& DiffBuilder::Literal(const ByteVector& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    // The count byte is itself the command, so long input is split: 500 bytes become literals of
    // 246, 246 and 8. Empty input adds nothing.
    const size_t count = std::min<size_t>(diff::kMaxLiteral, bytes.size() - done);
    stream.push_back(static_cast<unsigned char>(count));
    stream.insert(stream.end(), bytes.begin() + done, bytes.begin() + done + count);
    done += count;
  }
  return *this;
}

DiffBuilder& DiffBuilder::Copy(uint32_t offset, uint32_t length) {
  const bool shortOffset = offset <= 0xFFFF;
  // The three length kinds follow each offset kind's first code in order, so the sum picks the
  // code: offset 0x10000 with length 300 gives kCopyIntUbyte + 1, a four-byte offset and a
  // two-byte length.
  const int lengthKind = length <= 0xFF ? 0 : length <= 0xFFFF ? 1 : 2;
  return CopyWith(static_cast<uint8_t>((shortOffset ? diff::kCopyUshortUbyte : diff::kCopyIntUbyte) + lengthKind),
                  offset, length);
}

DiffBuilder& DiffBuilder::CopyWith(uint8_t code, uint32_t offset, uint32_t length) {
  // The table gives the width of offset and length together; what the offset leaves is the
  // length's. A code below kCopyUshortUbyte would index outside the table.
  const int operandBytes = diff::kCopyOperandBytes[code - diff::kCopyUshortUbyte];
  const int offsetWidth = code < diff::kCopyIntUbyte ? 2 : 4;
  stream.push_back(code);
  AppendBigEndian(&stream, offset, offsetWidth);
  AppendBigEndian(&stream, length, operandBytes - offsetWidth);
  return *this;
}

DiffBuilder& DiffBuilder::Raw(const ByteVector& bytes) {
  stream.insert(stream.end(), bytes.begin(), bytes.end());
  return *this;
}

DiffBuilder& DiffBuilder::End() {
  stream.push_back(diff::kEnd);
  return *this;
}

ByteVector DiffBuilder::Build() const {
  ByteVector bytes(header.magic, header.magic + sizeof header.magic);
  // Header fields are little-endian, unlike the operands in the stream, and are written one by one
  // so that struct padding cannot get in.
  AppendLittleEndian(&bytes, header.version);
  AppendLittleEndian(&bytes, header.oldSize);
  AppendLittleEndian(&bytes, header.newSize);
  AppendLittleEndian(&bytes, header.oldCrc);
  AppendLittleEndian(&bytes, header.newCrc);
  AppendLittleEndian(&bytes, header.toolData);
  AppendLittleEndian(&bytes, header.newTime);
  bytes.insert(bytes.end(), targetName.begin(), targetName.end());
  if (terminateName) bytes.push_back(0);
  bytes.insert(bytes.end(), stream.begin(), stream.end());
  return bytes;
}

bool DiffBuilder::Write(const std::string& path) const { return WriteFileBytes(path, Build()); }
