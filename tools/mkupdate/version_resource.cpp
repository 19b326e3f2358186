// Resource tree walk: type RT_VERSION, its first name, its first language, the data entry; in
// that data VS_VERSIONINFO, whose value is VS_FIXEDFILEINFO (found by its signature).
#include "version_resource.h"

#include "pe_image.h"

namespace mkupdate {
namespace {

constexpr uint32_t kVersionType = 16;  // RT_VERSION
constexpr uint32_t kSubdirectoryFlag = 0x80000000u;
constexpr uint32_t kFixedInfoSignature = 0xFEEF04BDu;
constexpr uint32_t kFixedInfoSize = 52;

class ResourceTree {
 public:
  ResourceTree(const Bytes& file, uint32_t offset, uint32_t size) : file_(file), offset_(offset), size_(size) {}

  // The entry of directory at (a resource-relative offset) with the given id, or its first one
  // when id is 0; false when there is none. Its value: a data entry or a subdirectory offset.
  bool Entry(uint32_t directory, uint32_t id, uint32_t& value) const {
    if (uint64_t(directory) + 16 > size_) return false;
    const uint8_t* d = file_.data() + offset_ + directory;
    uint32_t count = uint32_t(GetLe16(d + 12)) + GetLe16(d + 14);
    if (uint64_t(directory) + 16 + uint64_t(count) * 8 > size_) return false;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* e = d + 16 + i * 8;
      if (id == 0 || GetLe32(e) == id) {
        value = GetLe32(e + 4);
        return true;
      }
    }
    return false;
  }

  bool DataEntry(uint32_t at, uint32_t& address, uint32_t& dataSize) const {
    if (uint64_t(at) + 16 > size_) return false;
    address = GetLe32(file_.data() + offset_ + at);
    dataSize = GetLe32(file_.data() + offset_ + at + 4);
    return true;
  }

 private:
  const Bytes& file_;
  uint32_t offset_, size_;
};

}  // namespace

Status ReadFileVersion(const Bytes& file, FileVersion& version) {
  PeImage image;
  Status status = ReadPeImage(file, image);
  if (!status.ok()) return status;
  uint32_t treeOffset = 0;
  if (image.resourceAddress == 0 || !FileOffsetOf(image, image.resourceAddress, image.resourceSize, treeOffset)) {
    return Status::Fail("has no resources, so no version information");
  }
  ResourceTree tree(file, treeOffset, image.resourceSize);
  uint32_t names = 0, languages = 0, data = 0;
  bool found = tree.Entry(0, kVersionType, names) && (names & kSubdirectoryFlag) &&
               tree.Entry(names & ~kSubdirectoryFlag, 0, languages) && (languages & kSubdirectoryFlag) &&
               tree.Entry(languages & ~kSubdirectoryFlag, 0, data) && !(data & kSubdirectoryFlag);
  uint32_t address = 0, size = 0, offset = 0;
  if (!found || !tree.DataEntry(data, address, size) || !FileOffsetOf(image, address, size, offset)) {
    return Status::Fail("has no version information");
  }
  for (uint32_t at = 0; at + kFixedInfoSize <= size; at += 4) {
    const uint8_t* p = file.data() + offset + at;
    if (GetLe32(p) != kFixedInfoSignature) continue;
    uint32_t high = GetLe32(p + 8), low = GetLe32(p + 12);
    version.major = static_cast<uint16_t>(high >> 16);
    version.minor = static_cast<uint16_t>(high);
    version.build = static_cast<uint16_t>(low >> 16);
    version.revision = static_cast<uint16_t>(low);
    return Status();
  }
  return Status::Fail("has a version resource without its fixed file information");
}

}  // namespace mkupdate
