// Icon files as publishers give them and as they may be damaged or made to mislead: every image
// a whole PNG or bitmap of an icon's size, the size the directory gives.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>

#include "icon_file.h"

namespace mkupdate {
namespace {

void PutBe32(Bytes& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// A PNG of side pixels: signature, IHDR (with its CRC), one IDAT of no meaning, IEND.
Bytes Png(uint32_t side, uint8_t depth = 8, uint8_t colour = 6) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header = {'I', 'H', 'D', 'R'};
  PutBe32(header, side);
  PutBe32(header, side);
  header.insert(header.end(), {depth, colour, 0, 0, 0});
  PutBe32(png, 13);
  png.insert(png.end(), header.begin(), header.end());
  PutBe32(png, static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), header.data(), static_cast<uInt>(header.size()))));
  png.insert(png.end(), {0, 0, 0, 2, 'I', 'D', 'A', 'T', 0x78, 0x9C, 0, 0, 0, 0});
  png.insert(png.end(), {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82});
  return png;
}

// A bitmap icon image: BITMAPINFOHEADER with the height doubled, a palette for up to 8 bits,
// pixels and mask.
Bytes Bitmap(int32_t width, int32_t height, uint16_t bits = 32) {
  Bytes bmp;
  PutLe32(bmp, 40);
  PutLe32(bmp, static_cast<uint32_t>(width));
  PutLe32(bmp, static_cast<uint32_t>(height) * 2);
  PutLe16(bmp, 1);
  PutLe16(bmp, bits);
  for (int i = 0; i < 6; ++i) PutLe32(bmp, 0);
  if (width > 0 && width <= 256 && height > 0 && height <= 256) {
    const size_t palette = bits <= 8 ? (size_t{1} << bits) * 4 : 0;
    const size_t rows = (size_t(width) * bits + 31) / 32 * 4 + (size_t(width) + 31) / 32 * 4;
    bmp.resize(bmp.size() + palette + rows * size_t(height), 0);
  }
  return bmp;
}

// An .ico file of images, each entry giving side (0 for 256).
Bytes Icon(const std::vector<std::pair<uint8_t, Bytes>>& images) {
  Bytes file;
  PutLe16(file, 0);
  PutLe16(file, 1);
  PutLe16(file, static_cast<uint16_t>(images.size()));
  uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
  for (const auto& [side, data] : images) {
    file.insert(file.end(), {side, side, 0, 0});
    PutLe16(file, 1);
    PutLe16(file, 32);
    PutLe32(file, static_cast<uint32_t>(data.size()));
    PutLe32(file, offset);
    offset += static_cast<uint32_t>(data.size());
  }
  for (const auto& image : images) file.insert(file.end(), image.second.begin(), image.second.end());
  return file;
}

TEST(IconFile, BitmapsAndPngsOfIconSizesAreTaken) {
  std::vector<IconImage> images;
  const Bytes file = Icon({{16, Bitmap(16, 16, 4)},
                           {32, Bitmap(32, 32, 8)},
                           {48, Bitmap(48, 48, 24)},
                           {64, Bitmap(64, 64, 1)},
                           {0, Png(256)},
                           {128, Png(128, 16, 2)}});
  Status status = ParseIconFile(file, "tarvo.ico", images);
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(images.size(), 6u);
}

struct IconCase {
  const char* name;
  std::function<Bytes()> file;
  const char* message;
};

class IconRefusal : public ::testing::TestWithParam<IconCase> {};

TEST_P(IconRefusal, NamesTheImageAndWhatIsWrong) {
  std::vector<IconImage> images;
  Status status = ParseIconFile(GetParam().file(), "u.toml:3:8: icon 'game.ico'", images);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.message().find("u.toml:3:8: icon 'game.ico': not a usable icon file (.ico): "), std::string::npos)
      << status.message();
  EXPECT_NE(status.message().find(GetParam().message), std::string::npos) << status.message();
}

Bytes Spoiled(Bytes data, size_t at, uint8_t value) {
  data[at] = value;
  return data;
}

Bytes Cut(Bytes data, size_t size) {
  data.resize(size);
  return data;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IconRefusal,
    ::testing::Values(IconCase{"PngSignatureOnly",
                               [] {
                                 return Icon({{32, Cut(Png(32), 8)}});
                               },
                               "image 1 is a PNG image of 8 bytes, too short for its header and end"},
                      IconCase{"PngWithoutHeaderChunk",
                               [] {
                                 return Icon({{32, Spoiled(Png(32), 12, 'X')}});
                               },
                               "is not its 13-byte header (IHDR)"},
                      IconCase{"PngHeaderCrc",
                               [] {
                                 return Icon({{32, Spoiled(Png(32), 29, 0)}});
                               },
                               "fails its CRC"},
                      IconCase{"PngTooLarge",
                               [] {
                                 return Icon({{0, Png(0x7FFFFFFF)}});
                               },
                               "is a PNG image of 2147483647x2147483647 pixels"},
                      IconCase{"PngZeroSide",
                               [] {
                                 return Icon({{0, Png(0)}});
                               },
                               "is a PNG image of 0x0 pixels"},
                      IconCase{"PngDepth",
                               [] {
                                 return Icon({{32, Png(32, 4, 6)}});
                               },
                               "bit depth 4 for colour type 6"},
                      IconCase{"PngCutShort",
                               [] {
                                 return Icon({{32, Cut(Png(32), 50)}});
                               },
                               "does not end with its end chunk"},
                      IconCase{"PngOfAnotherSize",
                               [] {
                                 return Icon({{16, Png(32)}});
                               },
                               "image 1 is 32x32 pixels, but the directory says 16x16"},
                      IconCase{"BitmapHuge",
                               [] {
                                 return Icon({{0, Bitmap(0x7FFFFFFF, 0x7FFFFFFF)}});
                               },
                               "image 1 is a bitmap of width 2147483647 and height -2"},
                      IconCase{"BitmapNegative",
                               [] {
                                 return Icon({{16, Bitmap(-16, 16)}});
                               },
                               "is a bitmap of width -16"},
                      IconCase{"BitmapHeightNotDoubled",
                               [] {
                                 return Icon({{16, Spoiled(Bitmap(16, 16), 8, 17)}});
                               },
                               "height 17"},
                      IconCase{"BitmapDepth",
                               [] {
                                 return Icon({{16, Spoiled(Bitmap(16, 16), 14, 7)}});
                               },
                               "7 bits a pixel"},
                      IconCase{"BitmapPlanes",
                               [] {
                                 return Icon({{16, Spoiled(Bitmap(16, 16), 12, 2)}});
                               },
                               "2 planes"},
                      IconCase{"BitmapCompressed",
                               [] {
                                 return Icon({{16, Spoiled(Bitmap(16, 16), 16, 1)}});
                               },
                               "compressed bitmap"},
                      IconCase{"BitmapHeader",
                               [] {
                                 return Icon({{16, Spoiled(Bitmap(16, 16), 0, 12)}});
                               },
                               "a header of 12 bytes"},
                      IconCase{"BitmapShortOfItsPixels",
                               [] {
                                 return Icon({{32, Cut(Bitmap(32, 32), 1000)}});
                               },
                               "is a 32x32 bitmap of 32 bits a pixel, which needs 4264 bytes, but the image has 1000"},
                      IconCase{"BitmapOfAnotherSize",
                               [] {
                                 return Icon({{32, Bitmap(16, 16)}});
                               },
                               "is 16x16 pixels, but the directory says 32x32"},
                      IconCase{"Neither",
                               [] {
                                 return Icon({{16, Bytes(20, 7)}});
                               },
                               "neither a PNG image nor a bitmap"}),
    [](const ::testing::TestParamInfo<IconCase>& info) { return info.param.name; });

}  // namespace
}  // namespace mkupdate
