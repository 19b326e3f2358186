// Writes difference files for tests: any header fields, any target name, any command stream.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "diff/diff_format.h"

using ByteVector = std::vector<unsigned char>;

// zlib's crc32 of the bytes: the reference the patcher's checksum must match.
uint32_t ZlibCrc32(const ByteVector& bytes);

// Deterministic bytes that do not repeat within a 64 KiB block.
ByteVector PatternBytes(size_t count, uint32_t seed);

class DiffBuilder {
 public:
  // Magic "ORBADIFF", version 1, everything else 0, no target name, empty stream.
  DiffBuilder();
  // As above, naming targetName, with the sizes and CRCs of both forms.
  DiffBuilder(const std::string& targetName, const ByteVector& oldForm, const ByteVector& newForm);

  // Literal commands of at most 246 bytes each.
  DiffBuilder& Literal(const ByteVector& bytes);
  // A copy with the smallest code that holds offset and length.
  DiffBuilder& Copy(uint32_t offset, uint32_t length);
  // A copy with the given code (249-254), whatever its operands can hold.
  DiffBuilder& CopyWith(uint8_t code, uint32_t offset, uint32_t length);
  // Stream bytes exactly as given.
  DiffBuilder& Raw(const ByteVector& bytes);
  DiffBuilder& End();

  // The whole difference file: header, target name (and its terminator unless left off), stream.
  ByteVector Build() const;
  bool Write(const std::string& path) const;

  diff::Header header = {};
  std::string targetName;
  bool terminateName = true;
  ByteVector stream;
};
