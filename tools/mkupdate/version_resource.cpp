// The version resource as Windows' version functions find it: type RT_VERSION, the name
// VS_VERSION_INFO (1) or else the first, its first language; in its data VS_VERSIONINFO, whose
// value is VS_FIXEDFILEINFO (found by its signature). The resource tree is read by the tool's
// one resource reader, with its bounds and its visited set.
#include "version_resource.h"

#include "pe_image.h"
#include "pe_resources.h"

namespace mkupdate {
namespace {

constexpr uint16_t kVersionInfoName = 1;  // VS_VERSION_INFO
constexpr uint32_t kFixedInfoSignature = 0xFEEF04BDu;
constexpr uint32_t kFixedInfoSize = 52;

}  // namespace

Status ReadFileVersion(const Bytes& file, FileVersion& version) {
  PeImage image;
  Status status = ReadPeImage(file, image);
  if (!status.ok()) return status;
  if (image.resourceAddress == 0) return Status::Fail("has no resources, so no version information");
  ResourceTypes resources;
  if (!(status = ReadResourceTree(file, "its resources", resources)).ok()) {
    return Status::Fail("has no readable version information: " + status.message());
  }
  const auto names = resources.find(ResourceKey::Id(kResourceVersion));
  if (names == resources.end() || names->second.empty()) return Status::Fail("has no version information");
  auto languages = names->second.find(ResourceKey::Id(kVersionInfoName));
  if (languages == names->second.end()) languages = names->second.begin();
  if (languages->second.empty()) return Status::Fail("has no version information");
  const Bytes& data = languages->second.begin()->second.bytes;
  for (size_t at = 0; at + kFixedInfoSize <= data.size(); at += 4) {
    const uint8_t* p = data.data() + at;
    if (GetLe32(p) != kFixedInfoSignature) continue;
    const uint32_t high = GetLe32(p + 8), low = GetLe32(p + 12);
    version.major = static_cast<uint16_t>(high >> 16);
    version.minor = static_cast<uint16_t>(high);
    version.build = static_cast<uint16_t>(low >> 16);
    version.revision = static_cast<uint16_t>(low);
    return Status();
  }
  return Status::Fail("has a version resource without its fixed file information");
}

}  // namespace mkupdate
