// The resource section of a 32-bit PE executable (the update stub): read into a tree of types,
// names and languages, changed, and written back with the image's headers kept consistent
// (section table, data directories, image size, checksum), so that the file still loads and
// can be signed.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "byte_io.h"
#include "status.h"

namespace mkupdate {

// Resource types used here.
constexpr uint16_t kResourceIcon = 3;
constexpr uint16_t kResourceData = 10;  // RCDATA
constexpr uint16_t kResourceGroupIcon = 14;
constexpr uint16_t kResourceVersion = 16;
constexpr uint16_t kResourceManifest = 24;

// A type, name or language of the tree: a number, or a name (UTF-16).
struct ResourceKey {
  bool named = false;
  uint16_t id = 0;
  std::u16string name;

  static ResourceKey Id(uint16_t id) { return ResourceKey{false, id, {}}; }
  // Named entries sort before numbered ones, as the format requires.
  bool operator<(const ResourceKey& other) const;
  bool operator==(const ResourceKey& other) const;
};

struct ResourceData {
  Bytes bytes;
  uint32_t codePage = 0;
};

using ResourceLanguages = std::map<ResourceKey, ResourceData>;
using ResourceNames = std::map<ResourceKey, ResourceLanguages>;
using ResourceTypes = std::map<ResourceKey, ResourceNames>;

// The resources of any PE32 program image, signed or not, with a package behind it or not; none
// when it has no resource directory. Reading only: a directory or data entry reached twice,
// data outside the resource section or more of it than the section holds is refused.
Status ReadResourceTree(const Bytes& image, const std::string& source, ResourceTypes& out);

class PeResources {
 public:
  // Reads image, which must be a PE32 executable whose resource section is followed by
  // nothing but base relocations, and whose other data directories lie in front of the
  // resources; source names it in messages.
  static Status Read(const Bytes& image, const std::string& source, PeResources& out);

  ResourceTypes& Resources() { return resources_; }
  const ResourceTypes& Resources() const { return resources_; }

  // The image with its resource section written anew from Resources().
  Status Write(Bytes& out) const;

 private:
  Bytes image_;
  std::string source_;
  uint32_t resourceSection_ = 0;  // index in the section table
  ResourceTypes resources_;
};

// The PE checksum of image, whose checksum field lies at checksumOffset (counted as zero).
uint32_t PeChecksum(const Bytes& image, size_t checksumOffset);

}  // namespace mkupdate
