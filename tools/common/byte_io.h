// Little- and big-endian byte packing into buffers, and whole-file reads and writes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "status.h"

namespace mkupdate {

using Bytes = std::vector<uint8_t>;

// Bytes held elsewhere (a buffer or a mapped file) that outlive the view.
struct ByteView {
  const uint8_t* data = nullptr;
  size_t size = 0;
  ByteView() = default;
  ByteView(const uint8_t* bytes, size_t count) : data(bytes), size(count) {}
  // The view keeps the vector's pointer, so growing the vector can leave the view dangling.
  ByteView(const Bytes& bytes) : data(bytes.data()), size(bytes.size()) {}  // NOLINT: implicit on purpose
};

// The casts keep the low 8 bits: 0x1234 is appended as 34 12.
inline void PutLe16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void PutLe32(Bytes& out, uint32_t v) {
  // Shifts of 0, 8, 16 and 24 put the lowest byte first: 0x01020304 becomes 04 03 02 01.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void PutLe64(Bytes& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void PutBe16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
inline void PutBe32(Bytes& out, uint32_t v) {
  // Counting down puts the highest byte first: 0x01020304 becomes 01 02 03 04.
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The data must not lie inside out, because insert may move the buffer it is reading from.
inline void PutBytes(Bytes& out, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  out.insert(out.end(), p, p + size);
}
// Neither a length nor a terminator is written.
inline void PutString(Bytes& out, const std::string& s) { PutBytes(out, s.data(), s.size()); }

inline uint16_t GetLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetLe32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t GetLe64(const uint8_t* p) { return uint64_t(GetLe32(p)) | (uint64_t(GetLe32(p + 4)) << 32); }
inline uint16_t GetBe16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t GetBe32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Refuses a path that names a folder, a named pipe, a device or any other non-regular file before
// it is opened: opening some devices acts on them. A path that names nothing passes, so that its
// opening names the reason.
Status CheckRegularFile(const std::string& path);

// A regular file, whole (see CheckRegularFile).
Status ReadWholeFile(const std::string& path, Bytes& out);
Status WriteWholeFile(const std::string& path, const Bytes& data);

}  // namespace mkupdate
