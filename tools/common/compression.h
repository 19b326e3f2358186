// zlib streams for shipped data (libdeflate, highest level), inflation for inspection, and the
// CRC-32 of IEEE 802.3.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

#include "byte_io.h"

struct libdeflate_compressor;

namespace mkupdate {

// Empty only when no memory could be had for the compressor.
Bytes CompressZlib(const uint8_t* data, size_t size);

// A compressor kept for several streams, one at a time: at the highest level it takes megabytes,
// and having fresh memory for each small stream costs more than compressing it.
class ZlibCompressor {
 public:
  ZlibCompressor();
  ~ZlibCompressor();
  ZlibCompressor(const ZlibCompressor&) = delete;
  ZlibCompressor& operator=(const ZlibCompressor&) = delete;
  // As CompressZlib.
  Bytes Compress(const uint8_t* data, size_t size);

 private:
  libdeflate_compressor* compressor_;
};
// The size of data compressed in pieces of `piece` bytes, each a stream of its own as a package's
// entries are, counted only until it passes `enough`: exact when at most enough, else the part
// counted so far (already more than enough).
size_t CompressedSizeUpTo(const uint8_t* data, size_t size, size_t piece, size_t enough);
// Inflates one zlib stream that must decode to exactly expectedSize bytes, handing the result to
// put in pieces of at most kInflatePiece bytes as it comes: nothing of the size the stream merely
// claims is allocated, and a stream that decodes to more stops at the first byte too many.
constexpr size_t kInflatePiece = size_t(1) << 20;
using InflatedFn = std::function<Status(const uint8_t* data, size_t size)>;
Status InflateZlib(const uint8_t* data, size_t size, uint64_t expectedSize, const InflatedFn& put);
// The same, collected in out.
Status InflateZlib(const uint8_t* data, size_t size, uint64_t expectedSize, Bytes& out);
uint32_t Crc32(const uint8_t* data, size_t size);
// The CRC-32 of what crc covered followed by data.
uint32_t Crc32Continue(uint32_t crc, const uint8_t* data, size_t size);
// The CRC-32 of two pieces from theirs: first's and second's, of secondSize bytes.
uint32_t Crc32Combine(uint32_t first, uint32_t second, uint64_t secondSize);

}  // namespace mkupdate
