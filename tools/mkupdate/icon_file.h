// An icon file (.ico) as the resources of an executable hold it: one RT_ICON resource per image
// and an RT_GROUP_ICON directory that names them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "byte_io.h"
#include "status.h"

namespace mkupdate {

struct IconImage {
  uint8_t width, height, colorCount;  // 0 width or height means 256
  uint16_t planes, bitCount;
  Bytes data;  // the image as the file holds it (a DIB or a PNG)
};

// Reads the icon file's bytes; what names the file and the key that gave it, in messages.
Status ParseIconFile(const Bytes& file, const std::string& what, std::vector<IconImage>& images);

// The RT_GROUP_ICON resource of images, whose RT_ICON resources have the ids firstId, firstId + 1...
Bytes IconGroupResource(const std::vector<IconImage>& images, uint16_t firstId);

}  // namespace mkupdate
