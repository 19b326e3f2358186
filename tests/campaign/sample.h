// A valid input of one stage and where its structure lies, so that mutations can aim at fields
// and record boundaries as well as at any byte.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

enum class FieldKind {
  kSignature,  // compared with a constant
  kSize,       // a length or size: pushed to 0, 1, its maximum and just past the data
  kCount,      // a number of records or entries: likewise
  kValue,      // any other number (times, levels, checksums, flags)
};

struct Field {
  size_t offset;
  unsigned width;  // 1, 2, 4 or 8 bytes
  bool bigEndian;
  FieldKind kind;
  uint64_t pastData;  // kSize and kCount: the value that reaches one byte or record past the data
  uint64_t mask;      // the bits of the field that hold the number (a flag may share the field)
};

struct Sample {
  std::string name;
  Bytes bytes;
  std::vector<Field> fields;
  std::vector<size_t> boundaries;  // where a header, text, record or stream part begins or ends
};

// Collects the fields and boundaries of a sample while its layout is walked.
class SampleLayout {
 public:
  SampleLayout(std::string name, Bytes bytes);

  size_t Size() const { return m_sample.bytes.size(); }
  // The little-endian (or big-endian) number at offset.
  uint64_t Read(size_t offset, unsigned width, bool bigEndian = false) const;

  void Boundary(size_t offset);
  void Signature(size_t offset, unsigned width);
  // A size whose data starts at dataStart: one past the data is the rest of the input plus one.
  void SizeField(size_t offset, unsigned width, size_t dataStart, bool bigEndian = false, uint64_t mask = ~0ull);
  // A size compared with a known amount (a decoded size, an old file's size): one past is amount + 1.
  void SizeFieldOf(size_t offset, unsigned width, uint64_t amount, bool bigEndian = false);
  void CountField(size_t offset, unsigned width);
  void ValueField(size_t offset, unsigned width, bool bigEndian = false);

  Sample Take() { return std::move(m_sample); }

 private:
  void Add(size_t offset, unsigned width, bool bigEndian, FieldKind kind, uint64_t pastData, uint64_t mask);

  Sample m_sample;
};

// Writes value into the field, keeping the bits outside its mask.
void WriteField(Bytes& bytes, const Field& field, uint64_t value);
// The largest number the field holds.
uint64_t FieldMaximum(const Field& field);
