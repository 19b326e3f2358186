// zlib streams for shipped data (libdeflate, highest level), inflation for inspection, and the
// CRC-32 of IEEE 802.3.
#pragma once
#include <cstddef>
#include <cstdint>

#include "byte_io.h"

namespace mkupdate {

// Empty only when no memory could be had for the compressor.
Bytes CompressZlib(const uint8_t* data, size_t size);
// The size of data compressed in pieces of `piece` bytes, each a stream of its own as a package's
// entries are, counted only until it passes `enough`: exact when at most enough, else the part
// counted so far (already more than enough).
size_t CompressedSizeUpTo(const uint8_t* data, size_t size, size_t piece, size_t enough);
// Inflates one zlib stream that must decode to exactly expectedSize bytes.
Status InflateZlib(const uint8_t* data, size_t size, size_t expectedSize, Bytes& out);
uint32_t Crc32(const uint8_t* data, size_t size);
// The CRC-32 of what crc covered followed by data.
uint32_t Crc32Continue(uint32_t crc, const uint8_t* data, size_t size);

}  // namespace mkupdate
