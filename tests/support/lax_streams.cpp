#include "tests/support/lax_streams.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>

#include "package/container_format.h"

namespace {

// Deflate's bits: fields least significant bit first, Huffman codes most significant bit first.
class BitWriter {
 public:
  void Bits(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) Bit(value >> i & 1);
  }
  void Code(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) Bit(code >> i & 1);
  }
  void AlignToByte() {
    while (m_used != 0) Bit(0);
  }
  void Byte(uint8_t value) { Bits(value, 8); }
  const Bytes& Done() {
    AlignToByte();
    return m_bytes;
  }

 private:
  void Bit(uint32_t bit) {
    if (m_used == 0) m_bytes.push_back(0);
    m_bytes.back() |= static_cast<uint8_t>(bit << m_used);
    m_used = (m_used + 1) % 8;
  }
  Bytes m_bytes;
  int m_used = 0;
};

// The fixed literal/length code of block type 1.
void FixedSymbol(BitWriter& out, int symbol) {
  if (symbol < 144) {
    out.Code(0x30 + symbol, 8);
  } else if (symbol < 256) {
    out.Code(0x190 + symbol - 144, 9);
  } else if (symbol < 280) {
    out.Code(symbol - 256, 7);
  } else {
    out.Code(0xC0 + symbol - 280, 8);
  }
}

void StoredBlock(BitWriter& out, const Bytes& data, bool last) {
  out.Bits(last ? 1 : 0, 1);
  out.Bits(0, 2);
  out.AlignToByte();
  out.Bits(static_cast<uint32_t>(data.size()), 16);
  out.Bits(static_cast<uint32_t>(data.size()) ^ 0xFFFF, 16);
  for (const uint8_t byte : data) out.Byte(byte);
}

Bytes ZlibStream(BitWriter& blocks, const Bytes& output) {
  Bytes stream = {0x78, 0x01};
  const Bytes& deflate = blocks.Done();
  stream.insert(stream.end(), deflate.begin(), deflate.end());
  const uLong adler = adler32(adler32(0, nullptr, 0), output.data(), static_cast<uInt>(output.size()));
  for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<uint8_t>(adler >> shift));
  return stream;
}

// A fixed block: 'a', then a match of length 258 at distance 1 given by lengthSymbol (285-287).
LaxStream FixedLongMatch(const std::string& name, int lengthSymbol, const Bytes& before = {}) {
  BitWriter out;
  Bytes output = before;
  for (size_t at = 0; at < before.size(); at += 65535) {
    const size_t size = before.size() - at < 65535 ? before.size() - at : 65535;
    StoredBlock(out, Bytes(before.begin() + at, before.begin() + at + size), false);
  }
  out.Bits(1, 1);
  out.Bits(1, 2);
  FixedSymbol(out, 'a');
  FixedSymbol(out, lengthSymbol);
  out.Code(0, 5);  // distance code 0: distance 1
  FixedSymbol(out, 256);
  output.push_back('a');
  output.insert(output.end(), 258, 'a');
  return {name, ZlibStream(out, output), output};
}

// Stored blocks of count bytes, then a fixed block with a match of length 3 whose distance code
// (30 or 31) libdeflate reads as code 29's base, 24577, with no extra bits set.
LaxStream FixedFarDistance(const std::string& name, int distanceCode) {
  constexpr size_t kBefore = 30000;
  Bytes output = RandomBytes(kBefore, 11);
  BitWriter out;
  StoredBlock(out, output, false);
  out.Bits(1, 1);
  out.Bits(1, 2);
  FixedSymbol(out, 257);  // length 3
  out.Code(static_cast<uint32_t>(distanceCode), 5);
  out.Bits(0, 13);
  FixedSymbol(out, 256);
  const size_t from = output.size() - 24577;
  for (size_t i = 0; i < 3; ++i) output.push_back(output[from + i]);
  return {name, ZlibStream(out, output), output};
}

// A dynamic block that codes only 'a' and the end of block, with one bit each, for lengthCount
// literal/length and distanceCount distance code lengths, all but those two zero. The code
// lengths' own code: 18 (a run of zeros) one bit, 0 and 1 two bits each. With extraZeros, the
// last run of zeros is that much longer than the lengths left.
LaxStream DynamicOneLiteral(const std::string& name, int lengthCount, int distanceCount, int extraZeros = 0) {
  BitWriter out;
  out.Bits(1, 1);
  out.Bits(2, 2);
  out.Bits(static_cast<uint32_t>(lengthCount - 257), 5);
  out.Bits(static_cast<uint32_t>(distanceCount - 1), 5);
  // Code length code lengths in their order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1: 18 of them.
  out.Bits(18 - 4, 4);
  const int order[18] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
  for (const int symbol : order) out.Bits(symbol == 18 ? 1 : symbol == 0 || symbol == 1 ? 2 : 0, 3);
  // Canonical codes: 18 -> 0, 0 -> 10, 1 -> 11.
  const auto zeros = [&out](int count) {
    while (count > 0) {
      const int run = count > 138 ? 138 : count;
      if (run < 11) {
        for (int i = 0; i < run; ++i) out.Code(2, 2);
      } else {
        out.Code(0, 1);
        out.Bits(static_cast<uint32_t>(run - 11), 7);
      }
      count -= run;
    }
  };
  zeros('a');
  out.Code(3, 2);  // 'a' has length 1
  zeros(256 - 'a' - 1);
  out.Code(3, 2);  // the end of block has length 1
  const int tail = lengthCount - 257 + distanceCount;
  if (extraZeros > 0) {
    out.Code(0, 1);  // the last zeros in one run that goes on past the end of the lengths
    out.Bits(static_cast<uint32_t>(tail + extraZeros - 11), 7);
  } else {
    zeros(tail);
  }
  // 'a' is code 0, the end of block code 1.
  out.Code(0, 1);
  out.Code(1, 1);
  const Bytes output = {'a'};
  return {name, ZlibStream(out, output), output};
}

}  // namespace

std::vector<LaxStream> LaxStreams() {
  std::vector<LaxStream> streams;
  const Bytes issued = {0x78, 0x01, 0x4b, 0x1c, 0x03, 0x00, 0xd9, 0xa8, 0x62, 0x24};
  streams.push_back({"LengthSymbol286InAFixedBlock", issued, Bytes(259, 'a')});
  streams.push_back(FixedLongMatch("LengthSymbol287InAFixedBlock", 287));
  streams.push_back(FixedFarDistance("DistanceCode30InAFixedBlock", 30));
  streams.push_back(FixedFarDistance("DistanceCode31InAFixedBlock", 31));
  streams.push_back(DynamicOneLiteral("HeaderWith287LengthCodes", 287, 1));
  streams.push_back(DynamicOneLiteral("HeaderWith288LengthCodes", 288, 1));
  streams.push_back(DynamicOneLiteral("HeaderWith31DistanceCodes", 257, 31));
  streams.push_back(DynamicOneLiteral("HeaderWith32DistanceCodes", 257, 32));
  streams.push_back(DynamicOneLiteral("CodeLengthsRepeatedPastTheirCount", 257, 1, 10));
  // Long enough that the decoder reads it for zlib's refusals while libdeflate inflates it.
  streams.push_back(FixedLongMatch("LengthSymbol286After300KiB", 286, RandomBytes(300 * 1024, 12)));
  return streams;
}

Bytes LaxContainer() {
  const LaxStream first = LaxStreams().front();
  Bytes container(container::kHeaderSize);
  const container::Header header = {container::kMagic, static_cast<uint32_t>(first.libdeflateOutput.size()),
                                    static_cast<uint32_t>(first.stream.size())};
  std::memcpy(container.data(), &header, sizeof header);
  container.insert(container.end(), first.stream.begin(), first.stream.end());
  return container;
}
