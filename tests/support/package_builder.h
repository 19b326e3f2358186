// Builds block containers and update packages for tests, and appends a package to a copy of an
// executable with its offset trailer. Every header field can be chosen by the test.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "package/archive_format.h"

using Bytes = std::vector<unsigned char>;

// A zlib stream (RFC 1950) of data at the given level.
Bytes ZlibCompress(const Bytes& data, int level = 6);

// A block container of data: header with the true sizes, then its zlib stream.
Bytes MakeContainer(const Bytes& data, int level = 6);

// A block container of data whose zlib stream asks for the given preset dictionary, which no
// container may need.
Bytes MakeDictionaryContainer(const Bytes& data, const Bytes& dictionary);

// Reproducible pseudo-random bytes.
Bytes RandomBytes(size_t size, uint32_t seed);

constexpr uint64_t kDefaultCreationTime = 0x01D5A0B3C4D5E6F0ull;   // 2019-11
constexpr uint64_t kDefaultLastWriteTime = 0x01D6B1C2D3E4F500ull;  // 2020-11

struct PackageEntry {
  std::string name;
  Bytes data;     // what the entry decodes to: its share of the update script
  Bytes payload;  // what the package stores: data itself, or its block container
  bool stored = true;
  uint16_t signature = archive::kEntrySignature;
  int nameLength = -1;  // bits 0-14 of the length field; -1 means the name's own length
  uint64_t creationTime = kDefaultCreationTime;
  uint64_t lastWriteTime = kDefaultLastWriteTime;
  int64_t dataSize = -1;  // -1 means the payload's size
};

PackageEntry StoredEntry(const std::string& name, const Bytes& data);
PackageEntry CompressedEntry(const std::string& name, const Bytes& data, int level = 6);

struct Package {
  uint16_t signature = archive::kDirectorySignature;
  uint16_t headerSize = sizeof(archive::DirectoryHeader);
  int entryCount = -1;     // -1 means the number of entries
  int64_t totalSize = -1;  // -1 means the sum of the entries' data sizes
  std::vector<PackageEntry> entries;

  // The directory header followed by the entries.
  Bytes Serialize() const;
  // The entries' data joined in order: what the update script must hold afterwards.
  Bytes Script() const;
};

// Copies executable to target and appends package and a trailer holding the package's offset.
bool AppendPackage(const std::string& executable, const Bytes& package, const std::string& target);

// The running program's own file, a convenient executable to append packages to.
std::string OwnExecutable();
