/*
 * Turns the bytes of an .ico file into checked images and builds the group directory that an
 * executable needs for them. ParseIconFile walks the file's directory, copies out the bytes of an
 * image and hands them to the PNG or the bitmap check, which returns an empty string for a usable
 * image or the end of a sentence saying what is wrong. Both checks also give the sides they found,
 * which have to agree with the directory. IconGroupResource then writes the directory anew, with
 * resource ids in place of file offsets.
 */
#include "icon_file.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace mkupdate {
namespace {

constexpr size_t kDirectorySize = 6;
constexpr size_t kEntrySize = 16;
constexpr size_t kMaxImages = 64;
constexpr uint32_t kMaxSide = 256;  // Windows' icons are at most 256 pixels a side
const uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr size_t kPngHeaderEnd = 33;  // signature, then the IHDR chunk: length, type, 13 bytes, CRC
const uint8_t kPngEnd[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
constexpr uint32_t kBitmapInfoHeader = 40, kBitmapV4Header = 108, kBitmapV5Header = 124;
constexpr uint32_t kBitmapRgb = 0, kBitmapBitFields = 3;

// The size is tested first, so that the comparison never reads past a short image.
bool IsPng(const Bytes& data) {
  return data.size() >= sizeof kPngSignature && std::equal(kPngSignature, kPngSignature + 8, data.begin());
}

// The side a directory entry gives: 0 stands for 256.
uint32_t EntrySide(uint8_t value) { return value == 0 ? 256 : value; }

std::string Side(uint32_t width, uint32_t height) { return std::to_string(width) + "x" + std::to_string(height); }

// A PNG image: its header chunk whole (type, CRC, sizes, a depth its colour type allows) and its
// end chunk last; the pixels are Windows' to decode.
std::string PngProblem(const Bytes& data, uint32_t& width, uint32_t& height) {
  // At least 45 bytes are certain after this, which covers the fixed offsets read below.
  if (data.size() < kPngHeaderEnd + sizeof kPngEnd) {
    return "is a PNG image of " + std::to_string(data.size()) + " bytes, too short for its header and end";
  }
  if (GetBe32(data.data() + 8) != 13 || std::memcmp(data.data() + 12, "IHDR", 4) != 0) {
    return "is a PNG image whose first chunk is not its 13-byte header (IHDR)";
  }
  // The CRC covers the chunk's 4 type bytes and 13 data bytes, 17 from offset 12, and is stored
  // right after them at 29.
  if (crc32(crc32(0, nullptr, 0), data.data() + 12, 17) != GetBe32(data.data() + 29)) {
    return "is a PNG image whose header fails its CRC";
  }
  width = GetBe32(data.data() + 16);
  height = GetBe32(data.data() + 20);
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
    return "is a PNG image of " + Side(width, height) + " pixels; an icon has 1 to 256 a side";
  }
  const uint8_t depth = data[24], colour = data[25];
  // Palette images (colour type 3) stop at 8 bits, greyscale (0) may have 16, and the types with
  // several channels have 8 or 16 bits for each channel.
  const bool depthFits = (colour == 0 && (depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16)) ||
                         (colour == 3 && (depth == 1 || depth == 2 || depth == 4 || depth == 8)) ||
                         ((colour == 2 || colour == 4 || colour == 6) && (depth == 8 || depth == 16));
  if (!depthFits) {
    return "is a PNG image with bit depth " + std::to_string(depth) + " for colour type " + std::to_string(colour) +
           ", which PNG does not define";
  }
  // PNG defines only method 0 for compression and for filter; interlace is 0 or 1.
  if (data[26] != 0 || data[27] != 0 || data[28] > 1)
    return "is a PNG image with an unknown compression, filter or interlace";
  if (!std::equal(kPngEnd, kPngEnd + sizeof kPngEnd, data.end() - sizeof kPngEnd)) {
    return "is a PNG image that does not end with its end chunk (IEND): it is cut short or has bytes after it";
  }
  return "";
}

// A bitmap (DIB) image: a header Windows knows, its sides within an icon's, a bit depth icons
// have, and its colour table, pixels and mask within the image's bytes.
std::string BitmapProblem(const Bytes& data, uint32_t& width, uint32_t& height) {
  if (data.size() < kBitmapInfoHeader) return "is neither a PNG image nor a bitmap with a whole header";
  const uint32_t headerSize = GetLe32(data.data());
  // The header's first field is its own size, which tells the versions apart.
  if (headerSize != kBitmapInfoHeader && headerSize != kBitmapV4Header && headerSize != kBitmapV5Header) {
    return "is a bitmap with a header of " + std::to_string(headerSize) + " bytes; 40, 108 or 124 are accepted";
  }
  if (headerSize > data.size()) return "is a bitmap cut short in its header";
  // Read as signed, so that a negative height, which marks a bitmap stored top row first, is
  // refused below rather than taken for a huge one.
  const int32_t signedWidth = static_cast<int32_t>(GetLe32(data.data() + 4));
  const int32_t signedHeight = static_cast<int32_t>(GetLe32(data.data() + 8));
  // The height counts the colour image and its mask.
  if (signedWidth <= 0 || signedHeight <= 0 || signedHeight % 2 != 0 || static_cast<uint32_t>(signedWidth) > kMaxSide ||
      static_cast<uint32_t>(signedHeight / 2) > kMaxSide) {
    return "is a bitmap of width " + std::to_string(signedWidth) + " and height " + std::to_string(signedHeight) +
           "; an icon's bitmap has 1 to 256 pixels a side, its height doubled for the mask";
  }
  width = static_cast<uint32_t>(signedWidth);
  height = static_cast<uint32_t>(signedHeight / 2);
  const uint16_t planes = GetLe16(data.data() + 12), bits = GetLe16(data.data() + 14);
  const uint32_t compression = GetLe32(data.data() + 16);
  if (planes != 1) return "is a bitmap of " + std::to_string(planes) + " planes; icons have 1";
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    return "is a bitmap of " + std::to_string(bits) + " bits a pixel; 1, 4, 8, 16, 24 or 32 are accepted";
  }
  // Bit fields only say where the colours lie in 16- or 32-bit pixels, which are still
  // uncompressed.
  if (compression != kBitmapRgb && !(compression == kBitmapBitFields && (bits == 16 || bits == 32))) {
    return "is a compressed bitmap (compression " + std::to_string(compression) + "); icons hold uncompressed pixels";
  }
  const uint64_t colours = GetLe32(data.data() + 32);
  const uint64_t paletteMax = bits <= 8 ? uint64_t{1} << bits : 0;
  if (colours > std::max<uint64_t>(paletteMax, 256))
    return "is a bitmap whose colour table is larger than its bit depth allows";
  // A count of 0 means a full table at 8 bits or fewer: 4 bits give 16 colours of 4 bytes, so 64
  // bytes. With bit fields, a 40-byte header is followed by three 4-byte masks, which the longer
  // headers hold within themselves.
  const uint64_t palette =
      bits <= 8 ? (colours != 0 ? colours : paletteMax) * 4
                : (compression == kBitmapBitFields && headerSize == kBitmapInfoHeader ? 12 : colours * 4);
  // Rows are padded to whole 4-byte units. At 32 pixels wide and 4 bits, a pixel row takes 16
  // bytes and a mask row 4.
  const uint64_t pixelRow = (uint64_t{width} * bits + 31) / 32 * 4, maskRow = (uint64_t{width} + 31) / 32 * 4;
  // For that bitmap at 32 high: 40 + 64 + (16 + 4) * 32 = 744 bytes. Bytes beyond the need are
  // accepted.
  const uint64_t needed = headerSize + palette + (pixelRow + maskRow) * height;
  if (needed > data.size()) {
    return "is a " + Side(width, height) + " bitmap of " + std::to_string(bits) + " bits a pixel, which needs " +
           std::to_string(needed) + " bytes, but the image has " + std::to_string(data.size());
  }
  return "";
}

}  // namespace

// Stops at the first problem. images counts only when the status is ok: a failure at the third
// image leaves the first two in it.
Status ParseIconFile(const Bytes& file, const std::string& what, std::vector<IconImage>& images) {
  images.clear();
  auto fail = [&](const std::string& why) { return Status::Fail(what + ": not a usable icon file (.ico): " + why); };
  if (file.size() < kDirectorySize) return fail("it is shorter than an icon directory");
  if (GetLe16(file.data()) != 0 || GetLe16(file.data() + 2) != 1) {
    return fail("its header is not that of an icon (reserved 0, type 1)");
  }
  const size_t count = GetLe16(file.data() + 4);
  if (count == 0 || count > kMaxImages) {
    return fail("it holds " + std::to_string(count) + " images; 1 to " + std::to_string(kMaxImages) + " are accepted");
  }
  // From here on the whole directory lies within the file, so the loop reads its entries without
  // further checks.
  if (kDirectorySize + kEntrySize * count > file.size()) return fail("its directory is cut short");
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* entry = file.data() + kDirectorySize + kEntrySize * i;
    const uint32_t size = GetLe32(entry + 8);
    const uint32_t offset = GetLe32(entry + 12);
    const std::string image = "image " + std::to_string(i + 1);
    // The sum is taken in 64 bits, since a 32-bit one could wrap round and pass. It has to come
    // before the copy below, which relies on the range.
    if (size == 0 || uint64_t{offset} + size > file.size() || offset < kDirectorySize + kEntrySize * count) {
      return fail(image + " lies outside the file or over its directory");
    }
    // The sides are kept as the directory's bytes, so 0 still stands for 256 when they are written
    // to the group. The image's bytes are copied, and the result does not depend on file.
    IconImage icon{entry[0],           entry[1],           entry[2],
                   GetLe16(entry + 4), GetLe16(entry + 6), Bytes(file.begin() + offset, file.begin() + offset + size)};
    uint32_t width = 0, height = 0;
    const std::string problem =
        IsPng(icon.data) ? PngProblem(icon.data, width, height) : BitmapProblem(icon.data, width, height);
    if (!problem.empty()) return fail(image + " " + problem);
    // Windows chooses an image by what the directory says of it.
    if (width != EntrySide(icon.width) || height != EntrySide(icon.height)) {
      return fail(image + " is " + Side(width, height) + " pixels, but the directory says " +
                  Side(EntrySide(icon.width), EntrySide(icon.height)));
    }
    images.push_back(std::move(icon));
  }
  return Status();
}

// Writes a 6-byte header and 14 bytes an image: three images make 48 bytes and, with firstId 1,
// get the ids 1, 2 and 3. The image resources have to be stored under these ids in the same order.
// firstId plus the last index must not exceed 65535, as ids are cut to 16 bits.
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
    // The reserved byte, which IconImage does not keep from the file.
    group.push_back(0);
    PutLe16(group, image.planes);
    PutLe16(group, image.bitCount);
    // Taken from the data itself, so the size always matches the bytes held.
    PutLe32(group, static_cast<uint32_t>(image.data.size()));
    PutLe16(group, static_cast<uint16_t>(firstId + i));
  }
  return group;
}

}  // namespace mkupdate
