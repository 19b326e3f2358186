// The layout of a 32-bit Windows executable (PE32): enough of its headers to tell a whole program
// image from a cut or foreign file before it becomes the front of an update executable.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "byte_io.h"
#include "status.h"

namespace mkupdate {

struct PeSection {
  std::string name;
  uint32_t virtualAddress = 0;
  uint32_t virtualSize = 0;
  uint32_t rawOffset = 0;
  uint32_t rawSize = 0;
  uint32_t characteristics = 0;
};

struct PeImage {
  uint32_t peOffset = 0;        // of the "PE\0\0" signature
  uint32_t optionalOffset = 0;  // of the optional header
  uint16_t optionalSize = 0;
  uint32_t sectionTableOffset = 0;
  uint32_t directoryCount = 0;  // as the optional header gives it; those that fit it are read
  uint16_t characteristics = 0;
  uint32_t headersSize = 0;        // SizeOfHeaders
  uint32_t imageEnd = 0;           // end of the headers and of the last section's raw data
  uint32_t certificateOffset = 0;  // the security directory, 0 when the image is not signed
  uint32_t certificateSize = 0;
  uint32_t resourceAddress = 0;  // the resource directory (RVA), 0 when there is none
  uint32_t resourceSize = 0;
  std::vector<PeSection> sections;
};

// Reads the headers of a 32-bit i386 program image and checks that every part they name lies
// within the file. The message says what is wrong, without the file's name.
Status ReadPeImage(ByteView file, PeImage& image);

// The file offset of size bytes at a relative virtual address, when one section holds them all.
bool FileOffsetOf(const PeImage& image, uint32_t address, uint32_t size, uint32_t& offset);

}  // namespace mkupdate
