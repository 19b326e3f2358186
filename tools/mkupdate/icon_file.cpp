/*
 * Turns the bytes of an icon file into separate images and builds the group directory that refers
 * to them by resource id. ParseIconFile checks the header, the directory and each image's place
 * before it copies the image out, so an IconImage owns its data and the file's bytes can go.
 * IconGroupResource then needs the images in the order in which their resources are numbered,
 * since ids are given by position.
 */
#include "icon_file.h"

#include <algorithm>

namespace mkupdate {
namespace {

constexpr size_t kDirectorySize = 6;
constexpr size_t kEntrySize = 16;
constexpr size_t kMaxImages = 64;
const uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool IsPng(const Bytes& data) {
  return data.size() >= sizeof kPngSignature && std::equal(kPngSignature, kPngSignature + 8, data.begin());
}

// A DIB's header: BITMAPINFOHEADER (40 bytes) or a later one.
bool IsBitmap(const Bytes& data) { return data.size() >= 40 && GetLe32(data.data()) >= 40; }

}  // namespace

// images is emptied first and filled as entries pass, so after a failure it may hold the images
// before the bad one.
Status ParseIconFile(const Bytes& file, const std::string& what, std::vector<IconImage>& images) {
  images.clear();
  auto fail = [&](const std::string& why) {
    return Status::Fail(what + ": not a usable icon file (.ico): " + why);
  };
  if (file.size() < kDirectorySize) return fail("it is shorter than an icon directory");
  if (GetLe16(file.data()) != 0 || GetLe16(file.data() + 2) != 1) {
    return fail("its header is not that of an icon (reserved 0, type 1)");
  }
  const size_t count = GetLe16(file.data() + 4);
  if (count == 0 || count > kMaxImages) {
    return fail("it holds " + std::to_string(count) + " images; 1 to " + std::to_string(kMaxImages) + " are accepted");
  }
  if (kDirectorySize + kEntrySize * count > file.size()) return fail("its directory is cut short");
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* entry = file.data() + kDirectorySize + kEntrySize * i;
    const uint32_t size = GetLe32(entry + 8);
    const uint32_t offset = GetLe32(entry + 12);
    const std::string image = "image " + std::to_string(i + 1);
    // The sum is made in 64 bits: offset FFFFFFF0 plus size 20 (hex) would wrap to 10 in 32 bits
    // and pass.
    if (size == 0 || uint64_t{offset} + size > file.size() || offset < kDirectorySize + kEntrySize * count) {
      return fail(image + " lies outside the file or over its directory");
    }
    IconImage icon{entry[0], entry[1], entry[2], GetLe16(entry + 4), GetLe16(entry + 6),
                   Bytes(file.begin() + offset, file.begin() + offset + size)};
    if (!IsPng(icon.data) && !IsBitmap(icon.data)) return fail(image + " is neither a bitmap nor a PNG image");
    images.push_back(std::move(icon));
  }
  return Status();
}

Bytes IconGroupResource(const std::vector<IconImage>& images, uint16_t firstId) {
  Bytes group;
  PutLe16(group, 0);
  PutLe16(group, 1);
  PutLe16(group, static_cast<uint16_t>(images.size()));
  for (size_t i = 0; i < images.size(); ++i) {
    const IconImage& image = images[i];
    group.push_back(image.width);
    group.push_back(image.height);
    group.push_back(image.colorCount);
    group.push_back(0);
    PutLe16(group, image.planes);
    PutLe16(group, image.bitCount);
    PutLe32(group, static_cast<uint32_t>(image.data.size()));
    // The icon file has a 4-byte data offset here; the resource has a 2-byte id instead, so its
    // entries take 14 bytes, not 16.
    PutLe16(group, static_cast<uint16_t>(firstId + i));
  }
  return group;
}

}  // namespace mkupdate
