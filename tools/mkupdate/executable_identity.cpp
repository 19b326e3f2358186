// Every length in the version resource and the icon images is checked against the bytes that
// hold it: the resources come from a file given to inspect, which may have been made to mislead.
#include "executable_identity.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "pe_resources.h"
#include "system_files.h"
#include "updater_mark.h"
#include "utf8.h"

namespace mkupdate {
namespace {

constexpr uint32_t kFixedInfoSignature = 0xFEEF04BDu;
constexpr size_t kFixedInfoSize = 52;
const uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Rounds up to a multiple of 4: 12 stays 12, 13 becomes 16.
size_t Align4(size_t value) { return (value + 3) & ~size_t(3); }

std::string Dotted(uint32_t high, uint32_t low) {
  return std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) + "." + std::to_string(low >> 16) + "." +
         std::to_string(low & 0xFFFF);
}

// Joins a high surrogate and the low one after it into one code point: D83D DE00 gives 0x10000 +
// (0x3D << 10) + 0x200 = U+1F600. A surrogate without its partner becomes U+FFFD, so damaged text
// still yields valid UTF-8.
std::string Utf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

// One node of a version resource: wLength, wValueLength, wType, a terminated UTF-16 key, its
// value and its children, each 4-byte aligned, all within [begin, begin + length).
struct VersionNode {
  // Offsets count from the start of the resource data, not from the node.
  size_t begin = 0, end = 0;
  size_t valueLength = 0;  // bytes for binary values, characters for text
  bool text = false;
  std::u16string key;
  size_t value = 0, children = 0;
};

// Reads the node at offset at, which must end by limit, its parent's end. Returns false when the
// header does not fit, the length is below the 6 header bytes or runs past limit, or the key has
// no terminator within the node; node may then be half filled.
bool ReadNode(const Bytes& data, size_t at, size_t limit, VersionNode& node) {
  if (at + 6 > limit) return false;
  const size_t length = GetLe16(data.data() + at);
  if (length < 6 || at + length > limit) return false;
  node.begin = at;
  node.end = at + length;
  node.valueLength = GetLe16(data.data() + at + 2);
  node.text = GetLe16(data.data() + at + 4) == 1;
  node.key.clear();
  size_t p = at + 6;
  for (;; p += 2) {
    if (p + 2 > node.end) return false;
    const char16_t c = GetLe16(data.data() + p);
    if (c == 0) break;
    node.key += c;
  }
  // Skips the key's terminator, then aligns. For a node at 0 with the key "A", the terminator is
  // at 8 and the value at 12; a text value of 3 characters ends at 18, so the children start at
  // 20.
  node.value = Align4(p + 2);
  const size_t valueBytes = node.text ? node.valueLength * 2 : node.valueLength;
  if (node.value > node.end || valueBytes > node.end - node.value) {
    // A value that runs past its node is taken as absent.
    node.value = node.end;
    node.valueLength = 0;
  }
  // Alignment can step past a node that ends off a 4-byte boundary, hence the cap at its end,
  // where the loops over children stop.
  node.children = std::min(Align4(node.value + (node.text ? node.valueLength * 2 : node.valueLength)), node.end);
  return true;
}

// Stops at the first zero character, so a terminator counted in the length is left out. ReadNode
// has already kept the value within its node, so the reads here need no check of their own.
std::u16string TextValue(const Bytes& data, const VersionNode& node) {
  std::u16string out;
  // A binary node's length counts bytes: read as text, it holds half as many characters.
  const size_t characters = node.text ? node.valueLength : node.valueLength / 2;
  for (size_t i = 0; i < characters; ++i) {
    const char16_t c = GetLe16(data.data() + node.value + 2 * i);
    if (c == 0) break;
    out += c;
  }
  return out;
}

void ReadVersion(const Bytes& data, ExecutableIdentity& identity) {
  VersionNode root;
  if (!ReadNode(data, 0, data.size(), root)) return;
  identity.hasVersionInfo = true;
  // ReadNode sets valueLength to 0 for a value that overran, so this size test also keeps the
  // reads below within the data. Without the signature both versions stay empty, but the strings
  // are still read.
  if (root.valueLength >= kFixedInfoSize && GetLe32(data.data() + root.value) == kFixedInfoSignature) {
    const uint8_t* fixed = data.data() + root.value;
    identity.fileVersion = Dotted(GetLe32(fixed + 8), GetLe32(fixed + 12));
    identity.productVersion = Dotted(GetLe32(fixed + 16), GetLe32(fixed + 20));
  }
  // StringFileInfo, then its tables, then their strings: three levels, each bounded by its parent.
  VersionNode info, table, entry;
  // A child that ReadNode refuses ends its level, as the next sibling is found only through its
  // length; strings gathered before it stay. An accepted node is at least 6 bytes long, so the
  // loops move forward.
  for (size_t a = root.children; a < root.end && ReadNode(data, a, root.end, info); a = Align4(info.end)) {
    if (Utf8(info.key) != "StringFileInfo") continue;
    for (size_t b = info.children; b < info.end && ReadNode(data, b, info.end, table); b = Align4(table.end)) {
      for (size_t c = table.children; c < table.end && ReadNode(data, c, table.end, entry); c = Align4(entry.end)) {
        identity.versionStrings.emplace_back(Utf8(entry.key), Utf8(TextValue(data, entry)));
      }
    }
  }
}

// Without a name it takes the first entry of the type, and in either case the first language under
// it. The pointer leads into resources, which must outlive its use; nullptr means that nothing was
// found.
const ResourceData* FirstData(const ResourceTypes& resources, uint16_t type, const ResourceKey* name = nullptr) {
  auto names = resources.find(ResourceKey::Id(type));
  if (names == resources.end() || names->second.empty()) return nullptr;
  auto languages = name == nullptr ? names->second.begin() : names->second.find(*name);
  if (languages == names->second.end() || languages->second.empty()) return nullptr;
  return &languages->second.begin()->second;
}

// Reports what the image's own header says, without judging it. An image too short for its header
// keeps zeros in the fields that could not be read.
IdentityIcon DescribeImage(const Bytes& image) {
  IdentityIcon icon;
  icon.bytes = static_cast<uint32_t>(image.size());
  if (image.size() >= 24 && std::equal(kPngSignature, kPngSignature + 8, image.begin())) {
    icon.png = true;
    // The sizes follow the 8-byte signature and the length and type of the first chunk, and PNG
    // stores them high byte first.
    icon.width = GetBe32(image.data() + 16);
    icon.height = GetBe32(image.data() + 20);
    if (image.size() >= 25) icon.bitCount = image[24];
    if (image.size() >= 26) {
      static const uint8_t kChannels[] = {1, 0, 3, 1, 2, 0, 4};
      const uint8_t colourType = image[25];
      // PNG gives its depth per channel: depth 8 with colour type 6 has 4 channels, so 32 bits a
      // pixel. Colour type 3 stores palette indexes, whose depth is already that of the pixel.
      if (colourType < sizeof kChannels && colourType != 3) icon.bitCount *= kChannels[colourType];
    }
  } else if (image.size() >= 16) {
    icon.width = GetLe32(image.data() + 4);
    icon.height = GetLe32(image.data() + 8) / 2;  // the image and its mask
    icon.bitCount = GetLe16(image.data() + 14);
  }
  return icon;
}

void ReadIcons(const ResourceTypes& resources, ExecutableIdentity& identity) {
  const ResourceData* group = FirstData(resources, kResourceGroupIcon);
  if (group == nullptr || group->bytes.size() < 6) return;
  const size_t count = GetLe16(group->bytes.data() + 4);
  // The stated count is trusted only as far as whole 14-byte entries fit after the 6-byte header:
  // with 3 stated and 40 bytes present, two are read, as the third would end at 48.
  for (size_t i = 0; i < count && 6 + 14 * (i + 1) <= group->bytes.size(); ++i) {
    const ResourceKey id = ResourceKey::Id(GetLe16(group->bytes.data() + 6 + 14 * i + 12));
    const ResourceData* image = FirstData(resources, kResourceIcon, &id);
    // An entry that names an absent image is passed over, so icons may hold fewer images than the
    // group lists.
    if (image != nullptr) identity.icons.push_back(DescribeImage(image->bytes));
  }
}

// Searches the text for the level rather than parsing XML; the manifest is kept even when no level
// is found.
void ReadManifest(const ResourceTypes& resources, ExecutableIdentity& identity) {
  const ResourceData* manifest = FirstData(resources, kResourceManifest);
  if (manifest == nullptr) return;
  identity.hasManifest = true;
  identity.manifestBytes = static_cast<uint32_t>(manifest->bytes.size());
  identity.manifest.assign(manifest->bytes.begin(), manifest->bytes.end());
  const std::string& text = identity.manifest;
  const size_t element = text.find("requestedExecutionLevel");
  if (element == std::string::npos) return;
  const size_t end = text.find('>', element);
  const size_t level = text.find("level=", element);
  // The attribute has to start before the element's closing bracket, or it belongs to something
  // later. The last test makes sure that a character for the quote follows "level=", which is 6
  // characters long.
  if (level == std::string::npos || level > end || level + 7 > text.size()) return;
  const char quote = text[level + 6];
  const size_t close = text.find(quote, level + 7);
  // The value has to close with the same quote that opened it: level="asInvoker" gives asInvoker.
  if ((quote == '"' || quote == '\'') && close != std::string::npos && close < end) {
    identity.executionLevel = text.substr(level + 7, close - level - 7);
  }
}

}  // namespace

Status ReadExecutableIdentity(const Bytes& image, ExecutableIdentity& identity) {
  identity = ExecutableIdentity();
  ResourceTypes resources;
  Status status = ReadResourceTree(image, "its resources", resources);
  if (!status.ok()) return status;
  // A failure here is only noted in updaterProblem, so that the icons, version and manifest are
  // still read.
  if (!(status = UpdaterVersionIn(resources, identity.updaterVersion)).ok()) identity.updaterProblem = status.message();
  ReadIcons(resources, identity);
  if (const ResourceData* version = FirstData(resources, kResourceVersion)) ReadVersion(version->bytes, identity);
  ReadManifest(resources, identity);
  return Status();
}

Status ReadFilePrefix(const std::string& path, size_t maxBytes, Bytes& out) {
  Status kind = CheckRegularFile(path);
  if (!kind.ok()) return kind;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(OpenForReading(path, true), std::fclose);
  if (!file) return Status::Fail("cannot open " + path + ": " + std::strerror(errno));
  // Makes room for maxBytes, then shrinks to what was read, so a shorter file is no failure. Only
  // ferror tells a read error from the end of the file.
  out.resize(maxBytes);
  out.resize(std::fread(out.data(), 1, maxBytes, file.get()));
  if (std::ferror(file.get())) return Status::Fail("cannot read " + path + ": " + std::strerror(errno));
  return Status();
}

}  // namespace mkupdate
