// Reading the package back out of an update executable: directory, entries and the update
// script they join into.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "byte_io.h"

namespace mkupdate {

struct PackageEntry {
  std::string name;
  bool stored = false;
  uint64_t creationTime = 0;
  uint64_t lastWriteTime = 0;
  uint32_t dataSize = 0;     // as stored in the package
  uint32_t decodedSize = 0;  // its share of the script
};

struct Package {
  uint32_t offset = 0;   // of the directory header in the executable
  uint64_t trailer = 0;  // where the offset itself lies: the end, or in front of a signature
  uint32_t totalSize = 0;
  std::vector<PackageEntry> entries;
  Bytes script;  // only from the ReadPackage that collects it
};

// Where the package offset lies, by the updater's rule (package/certificate_table.h); the
// executable holds at least the trailer.
uint64_t TrailerPosition(ByteView executable);

// Decodes every entry (containers must decode to exactly their stated size) and hands the script
// to put, piece by piece as it is decoded, in order: the script is never held whole, and no size a
// header states is allocated before its bytes are there.
using ScriptPieceFn = std::function<Status(const uint8_t* data, size_t size)>;
Status ReadPackage(ByteView executable, Package& package, const ScriptPieceFn& put);
// The same, with the script collected in package.script.
Status ReadPackage(ByteView executable, Package& package);

}  // namespace mkupdate
