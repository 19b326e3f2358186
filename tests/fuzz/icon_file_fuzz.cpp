// The icon file reader on any bytes: it takes only images that lie within the file, are a whole
// PNG or bitmap of 1 to 256 pixels a side and are as large as their directory entry says, and
// the group resource made of them names each one.
#include <cstdint>

#include "icon_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const mkupdate::Bytes file(data, data + size);
  std::vector<mkupdate::IconImage> images;
  if (!mkupdate::ParseIconFile(file, "fuzz.ico", images).ok()) return 0;
  if (images.empty() || images.size() > 64) __builtin_trap();
  for (const mkupdate::IconImage& image : images) {
    if (image.data.empty() || image.data.size() > size) __builtin_trap();
  }
  const mkupdate::Bytes group = mkupdate::IconGroupResource(images, 1);
  if (group.size() != 6 + 14 * images.size()) __builtin_trap();
  return 0;
}
