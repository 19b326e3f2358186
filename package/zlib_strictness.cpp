// A reading of a deflate stream's blocks that decodes each symbol only as far as needed to find
// the next one: no output is written, lengths and distances are skipped with their extra bits.
#include "package/zlib_strictness.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr int kMaxCodeLength = 15;
constexpr int kPrimaryBits = 12;     // codes up to this long are looked up at once, longer ones walked
constexpr int kLengthSymbols = 286;  // zlib's: 257 + 29
constexpr int kDistanceSymbols = 30;
constexpr int kMostSymbols = 288;

// Extra bits of the length symbols 257-287 and of the distance codes 0-31; those zlib refuses
// have none, as they end the reading.
constexpr uint8_t kLengthExtraBits[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                          3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 0, 0};
constexpr uint8_t kDistanceExtraBits[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6, 6,
                                            7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 0, 0};
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Bits of the stream, least significant first. Past the end it reads zeros and counts them, so
// that a reading that strays beyond the stream is noticed rather than read out of bounds.
class CBitReader {
 public:
  CBitReader(const BYTE* data, DWORD size) : m_next(data), m_end(data + size) {}

  // Whether at least count bits are held.
  bool Holds(int count) const { return m_count >= count; }
  // At least 56 bits are held after this.
  void Refill() {
    if (m_end - m_next >= 8) {
      uint64_t word;
      std::memcpy(&word, m_next, 8);  // little-endian, as the machines this runs on
      m_bits |= word << m_count;
      m_next += (63 - m_count) >> 3;
      m_count |= 56;
      return;
    }
    while (m_count <= 56) {
      if (m_next < m_end) {
        m_bits |= uint64_t{*m_next++} << m_count;
      } else {
        ++m_zerosRead;
      }
      m_count += 8;
    }
  }
  uint32_t Peek(int count) const { return static_cast<uint32_t>(m_bits & ((uint64_t{1} << count) - 1)); }
  void Drop(int count) {
    m_bits >>= count;
    m_count -= count;
  }
  uint32_t Take(int count) {
    const uint32_t value = Peek(count);
    Drop(count);
    return value;
  }
  // To the next byte boundary, then size bytes skipped; false when they are not all there.
  bool SkipBytes(uint32_t size) {
    Drop(m_count & 7);
    while (m_count >= 8 && size > 0) {
      Drop(8);
      --size;
    }
    if (Strayed()) return false;
    if (size == 0) return true;
    if (m_zerosRead > 0 || static_cast<uint64_t>(m_end - m_next) < size) return false;
    // Nothing is held now: bits read ahead belong to the bytes skipped.
    m_next += size;
    m_bits = 0;
    return true;
  }
  // Byte-aligned: a stored block's length and its complement.
  uint32_t TakeAlignedWord() {
    Drop(m_count & 7);
    Refill();
    return Take(16);
  }
  // True once a bit past the stream's end was consumed.
  bool Strayed() const { return m_zerosRead * 8 > static_cast<uint32_t>(m_count); }
  bool FarAstray() const { return m_zerosRead > 32; }

 private:
  const BYTE* m_next;
  const BYTE* m_end;
  uint64_t m_bits = 0;
  int m_count = 0;
  uint32_t m_zerosRead = 0;
};

// A canonical Huffman code: codes up to kPrimaryBits long in one table indexed by the next bits,
// longer ones found by counting through their lengths.
class CHuffmanCode {
 public:
  // False for a code that over-fills or leaves unused part of its code space, or has no symbol.
  // extraBits, when given, holds the extra bits that follow each symbol (none for the others):
  // the decode drops them with the code.
  bool Build(const uint8_t* lengths, int symbols, const uint8_t* extraBits, int firstWithExtra) {
    uint16_t counts[kMaxCodeLength + 1] = {};
    for (int symbol = 0; symbol < symbols; ++symbol) ++counts[lengths[symbol]];
    counts[0] = 0;
    int left = 1;
    for (int length = 1; length <= kMaxCodeLength; ++length) {
      left = (left << 1) - counts[length];
      if (left < 0) return false;
    }
    if (left != 0) return false;
    std::memcpy(m_counts, counts, sizeof counts);
    std::memset(m_extra, 0, sizeof m_extra);
    if (extraBits != nullptr) {
      for (int symbol = firstWithExtra; symbol < symbols; ++symbol)
        m_extra[symbol] = extraBits[symbol - firstWithExtra];
    }

    uint16_t offsets[kMaxCodeLength + 2] = {};
    for (int length = 1; length <= kMaxCodeLength; ++length) offsets[length + 1] = offsets[length] + counts[length];
    for (int symbol = 0; symbol < symbols; ++symbol) {
      if (lengths[symbol] != 0) m_sorted[offsets[lengths[symbol]]++] = static_cast<uint16_t>(symbol);
    }

    std::memset(m_primary, 0, sizeof m_primary);
    uint32_t code = 0;
    int index = 0;
    for (int length = 1; length <= kPrimaryBits; ++length) {
      for (int i = 0; i < counts[length]; ++i, ++code, ++index) {
        const uint32_t reversed = Reverse(code, length);
        const uint16_t symbol = m_sorted[index];
        const uint16_t entry = static_cast<uint16_t>(symbol << 5 | (length + m_extra[symbol]));
        for (uint32_t fill = reversed; fill < (1u << kPrimaryBits); fill += 1u << length) m_primary[fill] = entry;
      }
      code <<= 1;
    }
    return true;
  }

  // The next symbol, its code and extra bits dropped; the reader holds at least 28 bits.
  int Decode(CBitReader& reader) const {
    const uint16_t entry = m_primary[reader.Peek(kPrimaryBits)];
    if (entry != 0) {
      reader.Drop(entry & 31);
      return entry >> 5;
    }
    // Longer than the table: the code's bits one at a time, most significant first.
    int code = 0, first = 0, index = 0;
    for (int length = 1; length <= kMaxCodeLength; ++length) {
      code |= static_cast<int>(reader.Peek(length) >> (length - 1) & 1);
      const int count = m_counts[length];
      if (code - first < count) {
        const int symbol = m_sorted[index + code - first];
        reader.Drop(length + m_extra[symbol]);
        return symbol;
      }
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return -1;  // a complete code always ends within 15 bits
  }

 private:
  static uint32_t Reverse(uint32_t code, int length) {
    uint32_t reversed = 0;
    for (int i = 0; i < length; ++i) reversed |= (code >> i & 1) << (length - 1 - i);
    return reversed;
  }

  uint16_t m_primary[1 << kPrimaryBits];
  uint16_t m_counts[kMaxCodeLength + 1];
  uint16_t m_sorted[kMostSymbols];
  uint8_t m_extra[kMostSymbols];
};

struct BlockCodes {
  CHuffmanCode lengths;
  CHuffmanCode distances;
  // A block of literals only may give no distance code at all: zlib accepts it, and refuses
  // the first length symbol.
  bool hasDistances = true;
};

// The fixed codes of block type 1, with every symbol zlib would meet and refuse.
bool BuildFixedCodes(BlockCodes& codes) {
  uint8_t lengths[kMostSymbols];
  std::memset(lengths, 8, 144);
  std::memset(lengths + 144, 9, 112);
  std::memset(lengths + 256, 7, 24);
  std::memset(lengths + 280, 8, 8);
  uint8_t distances[32];
  std::memset(distances, 5, sizeof distances);
  return codes.lengths.Build(lengths, kMostSymbols, kLengthExtraBits, 257) &&
         codes.distances.Build(distances, 32, kDistanceExtraBits, 0);
}

// Built while the program or the DLL loads, before any thread can decode: the DLL's callers may
// decode on several threads at once. Built by a constructor, so that the object is not part of
// the file's data.
struct FixedCodes {
  FixedCodes() : built(BuildFixedCodes(codes)) {}
  BlockCodes codes;
  bool built;
};
const FixedCodes g_fixedCodes;

// A dynamic block's header, read into its codes: false for what zlib refuses or this reading
// does not follow.
bool ReadDynamicCodes(CBitReader& reader, BlockCodes& codes) {
  reader.Refill();
  const int lengthCount = 257 + static_cast<int>(reader.Take(5));
  const int distanceCount = 1 + static_cast<int>(reader.Take(5));
  const int codeLengthCount = 4 + static_cast<int>(reader.Take(4));
  if (lengthCount > kLengthSymbols || distanceCount > kDistanceSymbols) return false;
  uint8_t codeLengths[19] = {};
  for (int i = 0; i < codeLengthCount; ++i) {
    if (i % 8 == 0) reader.Refill();
    codeLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(reader.Take(3));
  }
  CHuffmanCode codeLengthCode;
  if (!codeLengthCode.Build(codeLengths, 19, nullptr, 0)) return false;

  uint8_t lengths[kLengthSymbols + kDistanceSymbols];
  const int total = lengthCount + distanceCount;
  for (int i = 0; i < total;) {
    reader.Refill();
    const int symbol = codeLengthCode.Decode(reader);
    if (symbol < 0) return false;
    if (symbol < 16) {
      lengths[i++] = static_cast<uint8_t>(symbol);
      continue;
    }
    int repeat = 0;
    uint8_t value = 0;
    if (symbol == 16) {
      if (i == 0) return false;
      value = lengths[i - 1];
      repeat = 3 + static_cast<int>(reader.Take(2));
    } else if (symbol == 17) {
      repeat = 3 + static_cast<int>(reader.Take(3));
    } else {
      repeat = 11 + static_cast<int>(reader.Take(7));
    }
    if (repeat > total - i) return false;
    std::memset(lengths + i, value, repeat);
    i += repeat;
  }
  if (lengths[256] == 0) return false;
  if (!codes.lengths.Build(lengths, lengthCount, kLengthExtraBits, 257)) return false;
  const uint8_t* distanceLengths = lengths + lengthCount;
  codes.hasDistances = false;
  for (int i = 0; i < distanceCount; ++i) codes.hasDistances |= distanceLengths[i] != 0;
  return !codes.hasDistances || codes.distances.Build(distanceLengths, distanceCount, kDistanceExtraBits, 0);
}

// A compressed block's symbols up to its end: false at a symbol zlib refuses.
bool SkipSymbols(CBitReader& stream, const BlockCodes& codes) {
  // A copy of its own, which the compiler keeps in registers.
  CBitReader reader = stream;
  bool accepted = true;
  for (;;) {
    // A length and its distance take at most 48 bits.
    if (!reader.Holds(48)) {
      if (reader.FarAstray()) {
        accepted = false;
        break;
      }
      reader.Refill();
    }
    const int symbol = codes.lengths.Decode(reader);
    if (symbol < 256) {
      if (symbol < 0) {
        accepted = false;
        break;
      }
      continue;
    }
    if (symbol == 256) break;
    // 15 + 5 bits of the length and 15 + 13 of the distance: one refill serves both.
    const int distance = codes.hasDistances ? codes.distances.Decode(reader) : -1;
    if (symbol >= kLengthSymbols || distance < 0 || distance >= kDistanceSymbols) {
      accepted = false;
      break;
    }
  }
  stream = reader;
  return accepted;
}

bool ZlibAcceptsBlocks(CBitReader& reader) {
  BlockCodes dynamicCodes;
  for (bool last = false; !last;) {
    reader.Refill();
    last = reader.Take(1) != 0;
    switch (reader.Take(2)) {
      case 0: {
        const uint32_t length = reader.TakeAlignedWord();
        const uint32_t complement = reader.TakeAlignedWord();
        if ((length ^ 0xFFFF) != complement || !reader.SkipBytes(length)) return false;
        break;
      }
      case 1:
        if (!g_fixedCodes.built || !SkipSymbols(reader, g_fixedCodes.codes)) return false;
        break;
      case 2:
        if (!ReadDynamicCodes(reader, dynamicCodes) || !SkipSymbols(reader, dynamicCodes)) return false;
        break;
      default:
        return false;
    }
    if (reader.Strayed()) return false;
  }
  return true;
}

}  // namespace

bool ZlibMayRefuse(const BYTE* stream, DWORD size) {
  // The two header bytes, which libdeflate checks as zlib does.
  if (size < 2) return true;
  CBitReader reader(stream + 2, size - 2);
  return !ZlibAcceptsBlocks(reader);
}
