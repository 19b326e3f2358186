#include "stub_identity.h"

#include <algorithm>
#include <set>

#include "icon_file.h"
#include "pe_resources.h"
#include "version_info_writer.h"

namespace mkupdate {
namespace {

constexpr uint16_t kVersionId = 1;
constexpr uint16_t kLanguageNeutral = 0;
constexpr size_t kGroupHeaderSize = 6;
constexpr size_t kGroupEntrySize = 14;
const char kAsInvoker[] = "level=\"asInvoker\"";
const char kRequireAdministrator[] = "level=\"requireAdministrator\"";

// Edits the manifest as plain text, without parsing XML. It therefore insists on a single manifest
// in a single language and on one exact match, so there is no doubt which text to replace.
Status SetExecutionLevel(ResourceTypes& resources, const std::string& stubSource) {
  auto fail = [&](const std::string& why) {
    return Status::Fail(stubSource + ": cannot give it execution_level requireAdministrator: " + why);
  };
  auto manifests = resources.find(ResourceKey::Id(kResourceManifest));
  if (manifests == resources.end() || manifests->second.size() != 1 || manifests->second.begin()->second.size() != 1) {
    return fail("it has no manifest, or more than one");
  }
  // A reference into the tree, so the assign below changes the resource itself.
  Bytes& manifest = manifests->second.begin()->second.begin()->second.bytes;
  std::string text(manifest.begin(), manifest.end());
  const size_t at = text.find(kAsInvoker);
  if (at == std::string::npos || text.find(kAsInvoker, at + 1) != std::string::npos) {
    return fail("its manifest does not ask once for " + std::string(kAsInvoker));
  }
  // The - 1 leaves out the terminating null. The new text has 28 characters instead of 17, so the
  // manifest grows by 11 bytes.
  text.replace(at, sizeof kAsInvoker - 1, kRequireAdministrator);
  manifest.assign(text.begin(), text.end());
  return Status();
}

// The RT_ICON ids that a group resource names.
std::set<uint16_t> GroupIconIds(const Bytes& group) {
  std::set<uint16_t> ids;
  if (group.size() < kGroupHeaderSize) return ids;
  const size_t count = GetLe16(group.data() + 4);
  // The count comes from the resource, so the second condition stops at the last whole entry: a
  // 34-byte group that claims 5 entries yields (34 - 6) / 14 = 2.
  for (size_t i = 0; i < count && kGroupHeaderSize + kGroupEntrySize * (i + 1) <= group.size(); ++i) {
    // The icon id is the last two bytes of the 14-byte entry.
    ids.insert(GetLe16(group.data() + kGroupHeaderSize + kGroupEntrySize * i + 12));
  }
  return ids;
}

// Replaces the images of the executable's icon (its first icon group) with the icon file's.
Status SetIcon(ResourceTypes& resources, const IdentityConfig& identity, const std::string& stubSource) {
  Bytes file;
  const Status read = ReadWholeFile(identity.iconPath, file);
  if (!read.ok())
    return Status::Fail(identity.iconWhere + ": cannot read " + identity.iconPath + ": " + read.message());
  std::vector<IconImage> images;
  Status status = ParseIconFile(file, identity.iconWhere, images);
  if (!status.ok()) return status;
  auto groups = resources.find(ResourceKey::Id(kResourceGroupIcon));
  if (groups == resources.end() || groups->second.empty())
    return Status::Fail(stubSource + ": it has no icon to replace");
  ResourceLanguages& group = groups->second.begin()->second;
  ResourceNames& icons = resources[ResourceKey::Id(kResourceIcon)];
  for (const auto& [language, data] : group) {
    for (uint16_t id : GroupIconIds(data.bytes)) icons.erase(ResourceKey::Id(id));
  }
  uint16_t firstId = 1;
  for (const auto& [name, languages] : icons) {
    if (!name.named) firstId = std::max<uint16_t>(firstId, static_cast<uint16_t>(name.id + 1));
  }
  if (firstId + images.size() > 0xFFFF) return Status::Fail(stubSource + ": no icon ids are left");
  const ResourceKey language = group.begin()->first;
  for (size_t i = 0; i < images.size(); ++i) {
    icons[ResourceKey::Id(static_cast<uint16_t>(firstId + i))][language] = ResourceData{images[i].data, 0};
  }
  const Bytes groupBytes = IconGroupResource(images, firstId);
  for (auto& entry : group) entry.second = ResourceData{groupBytes, 0};
  return Status();
}

void SetVersionInfo(ResourceTypes& resources, const IdentityConfig& identity) {
  ResourceNames& versions = resources[ResourceKey::Id(kResourceVersion)];
  versions.clear();
  versions[ResourceKey::Id(kVersionId)][ResourceKey::Id(kLanguageNeutral)] =
      ResourceData{VersionResource(VersionContentsOf(identity)), 0};
}

}  // namespace

VersionResourceContents VersionContentsOf(const IdentityConfig& identity) {
  VersionResourceContents contents;
  ParseVersionNumbers(identity.fileVersion, contents.fileVersion);
  ParseVersionNumbers(identity.productVersion, contents.productVersion);
  for (auto [name, value] : {std::pair<const char*, const std::string*>{"CompanyName", &identity.companyName},
                             {"FileDescription", &identity.fileDescription},
                             {"FileVersion", &identity.fileVersion},
                             {"ProductName", &identity.productName},
                             {"ProductVersion", &identity.productVersion}}) {
    if (!value->empty()) contents.strings.emplace_back(name, *value);
  }
  return contents;
}

Status ApplyIdentity(const IdentityConfig& identity, const std::string& stubSource, Bytes& stub) {
  const bool administrator = identity.executionLevel == ExecutionLevel::kRequireAdministrator;
  // Returns before Read, so a stub that needs no change is not parsed at all and cannot fail here.
  if (!administrator && identity.iconPath.empty() && !identity.hasVersionInfo) return Status();
  PeResources image;
  Status status = PeResources::Read(stub, stubSource, image);
  if (!status.ok()) return status;
  if (administrator && !(status = SetExecutionLevel(image.Resources(), stubSource)).ok()) return status;
  if (!identity.iconPath.empty() && !(status = SetIcon(image.Resources(), identity, stubSource)).ok()) return status;
  if (identity.hasVersionInfo) SetVersionInfo(image.Resources(), identity);
  return image.Write(stub);
}

}  // namespace mkupdate
