/*
 * Records where a sample's numbers and boundaries lie, and writes new numbers into such fields
 * later. The SampleLayout methods turn each kind of field into a position, a mask and a
 * past-the-data value through Add; FieldMaximum and WriteField then work from the mask.
 */
#include "tests/campaign/sample.h"

#include <algorithm>

SampleLayout::SampleLayout(std::string name, Bytes bytes) {
  m_sample.name = std::move(name);
  m_sample.bytes = std::move(bytes);
}

uint64_t SampleLayout::Read(size_t offset, unsigned width, bool bigEndian) const {
  uint64_t value = 0;
  // Bytes beyond the end count as zero instead of being read.
  for (unsigned i = 0; i < width && offset + i < Size(); ++i) {
    const unsigned shift = bigEndian ? 8 * (width - 1 - i) : 8 * i;
    value |= static_cast<uint64_t>(m_sample.bytes[offset + i]) << shift;
  }
  return value;
}

void SampleLayout::Boundary(size_t offset) {
  if (offset > Size()) return;
  auto& boundaries = m_sample.boundaries;
  if (std::find(boundaries.begin(), boundaries.end(), offset) == boundaries.end()) boundaries.push_back(offset);
}

void SampleLayout::Signature(size_t offset, unsigned width) {
  Add(offset, width, false, FieldKind::kSignature, 0, ~0ull);
}

void SampleLayout::SizeField(size_t offset, unsigned width, size_t dataStart, bool bigEndian, uint64_t mask) {
  // With 100 bytes and data starting at 40, the rest is 60 and the past-the-data value 61.
  const uint64_t rest = dataStart <= Size() ? Size() - dataStart : 0;
  Add(offset, width, bigEndian, FieldKind::kSize, rest + 1, mask);
}

void SampleLayout::SizeFieldOf(size_t offset, unsigned width, uint64_t amount, bool bigEndian) {
  Add(offset, width, bigEndian, FieldKind::kSize, amount + 1, ~0ull);
}

void SampleLayout::CountField(size_t offset, unsigned width) {
  Add(offset, width, false, FieldKind::kCount, Read(offset, width) + 1, ~0ull);
}

void SampleLayout::ValueField(size_t offset, unsigned width, bool bigEndian) {
  Add(offset, width, bigEndian, FieldKind::kValue, 0, ~0ull);
}

void SampleLayout::Add(size_t offset, unsigned width, bool bigEndian, FieldKind kind, uint64_t pastData,
                       uint64_t mask) {
  // Fields that do not fit are dropped, so WriteField can index an uncut sample without checking.
  if (offset + width > Size()) return;
  // Shifting a 64-bit number by 64 is undefined, hence the separate case for eight bytes.
  const uint64_t widthMask = width >= 8 ? ~0ull : (1ull << (8 * width)) - 1;
  m_sample.fields.push_back({offset, width, bigEndian, kind, pastData, mask & widthMask});
}

uint64_t FieldMaximum(const Field& field) {
  // Shifts the mask down to its lowest set bit: 0xFFF0 gives 0xFFF.
  uint64_t maximum = field.mask;
  while (maximum != 0 && (maximum & 1) == 0) maximum >>= 1;
  return maximum;
}

void WriteField(Bytes& bytes, const Field& field, uint64_t value) {
  uint64_t current = 0;
  for (unsigned i = 0; i < field.width; ++i) {
    const unsigned shift = field.bigEndian ? 8 * (field.width - 1 - i) : 8 * i;
    current |= static_cast<uint64_t>(bytes[field.offset + i]) << shift;
  }
  unsigned low = 0;
  while (low < 64 && ((field.mask >> low) & 1) == 0) ++low;
  // Too large a value becomes the maximum instead of losing its high bits: with mask 0xFFF0,
  // writing 0x5000 over 0x1235 gives 0xFFF5, the low four bits kept.
  const uint64_t updated = (current & ~field.mask) | ((std::min(value, FieldMaximum(field)) << low) & field.mask);
  for (unsigned i = 0; i < field.width; ++i) {
    const unsigned shift = field.bigEndian ? 8 * (field.width - 1 - i) : 8 * i;
    bytes[field.offset + i] = static_cast<unsigned char>(updated >> shift);
  }
}
