// Deflation by libdeflate at its highest level, whose zlib streams any inflater reads (the
// updater's zlib among them) and which come out smaller than zlib's own level 9; inflation by
// zlib; CRC-32 by libdeflate.
#include "compression.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

namespace mkupdate {
namespace {

// Deflate's best case: a 258-byte match costs at least two bits, 1032 bytes out for each byte
// in; the zlib header and checksum come on top.
constexpr uint64_t kMaxDeflateRatio = 1032;
constexpr uint64_t kZlibOverhead = 64;
constexpr int kHighestLevel = 12;

}  // namespace

Bytes CompressZlib(const uint8_t* data, size_t size) { return ZlibCompressor().Compress(data, size); }

ZlibCompressor::ZlibCompressor() : compressor_(libdeflate_alloc_compressor(kHighestLevel)) {}

ZlibCompressor::~ZlibCompressor() {
  if (compressor_ != nullptr) libdeflate_free_compressor(compressor_);
}

Bytes ZlibCompressor::Compress(const uint8_t* data, size_t size) {
  Bytes out;
  if (compressor_ == nullptr) return out;
  out.resize(libdeflate_zlib_compress_bound(compressor_, size));
  out.resize(libdeflate_zlib_compress(compressor_, data, size, out.data(), out.size()));
  return out;
}

size_t CompressedSizeUpTo(const uint8_t* data, size_t size, size_t piece, size_t enough) {
  size_t total = 0;
  for (size_t at = 0; at < size && total <= enough; at += piece) {
    total += CompressZlib(data + at, std::min(piece, size - at)).size();
  }
  return total;
}

Status InflateZlib(const uint8_t* data, size_t size, uint64_t expectedSize, const InflatedFn& put) {
  // The size comes from the file being read: no more is taken than its stream can give.
  if (expectedSize > uint64_t{size} * kMaxDeflateRatio + kZlibOverhead) {
    return Status::Fail("a zlib stream of " + std::to_string(size) + " bytes claims to decode to " +
                        std::to_string(expectedSize) + " bytes, more than deflate can give (at most " +
                        std::to_string(kMaxDeflateRatio) + " to 1)");
  }
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return Status::Fail("zlib cannot start inflating");
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, inflateEnd);
  // One byte beyond the piece: a stream that goes on past expectedSize is caught by its size.
  Bytes piece(kInflatePiece + 1);
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(size);
  uint64_t total = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    stream.next_out = piece.data();
    stream.avail_out = static_cast<uInt>(std::min<uint64_t>(kInflatePiece, expectedSize - total) + 1);
    rc = inflate(&stream, Z_NO_FLUSH);
    size_t got = static_cast<size_t>(stream.next_out - piece.data());
    if (rc != Z_OK && rc != Z_STREAM_END) {
      return Status::Fail("zlib stream is corrupt or does not decode to " + std::to_string(expectedSize) +
                          " bytes (zlib " + std::to_string(rc) + ")");
    }
    if (got > expectedSize - total) {
      return Status::Fail("zlib stream decodes to more than " + std::to_string(expectedSize) + " bytes");
    }
    total += got;
    if (got > 0) {
      Status given = put(piece.data(), got);
      if (!given.ok()) return given;
    } else if (rc != Z_STREAM_END && stream.avail_in == 0) {
      return Status::Fail("zlib stream ends after " + std::to_string(total) + " of " + std::to_string(expectedSize) +
                          " bytes");
    }
  }
  if (total != expectedSize) {
    return Status::Fail("zlib stream decodes to " + std::to_string(total) + " bytes, not " +
                        std::to_string(expectedSize));
  }
  return Status();
}

Status InflateZlib(const uint8_t* data, size_t size, uint64_t expectedSize, Bytes& out) {
  out.clear();
  return InflateZlib(data, size, expectedSize, [&out](const uint8_t* piece, size_t got) {
    PutBytes(out, piece, got);
    return Status();
  });
}

uint32_t Crc32(const uint8_t* data, size_t size) { return Crc32Continue(0, data, size); }

// libdeflate's folds with the processor's carry-less multiply: many times zlib's speed on the
// large forms a check goes through twice, for the same value.
uint32_t Crc32Continue(uint32_t previous, const uint8_t* data, size_t size) {
  return libdeflate_crc32(previous, data, size);
}

uint32_t Crc32Combine(uint32_t first, uint32_t second, uint64_t secondSize) {
  // zlib's length is a long, 32 bits on Windows: the first CRC is carried past the second's bytes
  // in steps (combining with 0 carries it alone), the second added at the last.
  constexpr uint64_t kStep = uint64_t(1) << 30;
  uLong carried = first;
  for (; secondSize > kStep; secondSize -= kStep) carried = crc32_combine(carried, 0, static_cast<z_off_t>(kStep));
  return static_cast<uint32_t>(crc32_combine(carried, second, static_cast<z_off_t>(secondSize)));
}

}  // namespace mkupdate
