// The version resource reader of the authoring tool on any bytes: it ends with a version or a
// reason and reads nothing outside the file, and a version it finds comes from fixed file
// information the file holds.
#include <cstdint>
#include <cstring>

#include "version_resource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const mkupdate::Bytes file(data, data + size);
  mkupdate::FileVersion version;
  const mkupdate::Status status = mkupdate::ReadFileVersion(file, version);
  if (!status.ok()) return 0;
  // The fixed file information begins with its signature, whose version words follow.
  const uint8_t signature[4] = {0xBD, 0x04, 0xEF, 0xFE};
  bool found = false;
  for (size_t at = 0; !found && at + 16 <= size; ++at) {
    if (std::memcmp(data + at, signature, 4) != 0) continue;
    uint32_t high = 0, low = 0;
    std::memcpy(&high, data + at + 8, 4);
    std::memcpy(&low, data + at + 12, 4);
    found = version.major == (high >> 16) && version.minor == (high & 0xFFFF) && version.build == (low >> 16) &&
            version.revision == (low & 0xFFFF);
  }
  if (!found) __builtin_trap();
  return 0;
}
