// PE32 header walk (DOS header, COFF header, optional header, section table) with every offset
// checked against the file's size, so that a cut or foreign file is named as such.
#include "pe_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace mkupdate {
namespace {

constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kOptionalMagicPe32 = 0x010B;
constexpr uint16_t kExecutableImage = 0x0002;
constexpr uint16_t kDll = 0x2000;
constexpr size_t kCoffHeaderSize = 20;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kOptionalFixedSize = 96;  // PE32 optional header before its data directories
constexpr size_t kResourceDirectory = 2;
constexpr size_t kSecurityDirectory = 4;

std::string Number(uint64_t value) { return std::to_string(value); }

}  // namespace

Status ReadPeImage(ByteView file, PeImage& image) {
  image = PeImage();
  const uint64_t size = file.size;
  if (size < 0x40 || file.data[0] != 'M' || file.data[1] != 'Z')
    return Status::Fail("is not a Windows executable (no MZ header)");
  image.peOffset = GetLe32(file.data + 0x3C);
  if (uint64_t(image.peOffset) + 4 + kCoffHeaderSize > size ||
      std::memcmp(file.data + image.peOffset, "PE\0\0", 4) != 0) {
    return Status::Fail("is not a Windows executable (no PE header)");
  }
  const uint8_t* coff = file.data + image.peOffset + 4;
  uint16_t machine = GetLe16(coff);
  uint16_t sectionCount = GetLe16(coff + 2);
  uint16_t optionalSize = GetLe16(coff + 16);
  image.characteristics = GetLe16(coff + 18);
  if ((image.characteristics & kExecutableImage) == 0 || (image.characteristics & kDll) != 0) {
    return Status::Fail("is not an executable program (a DLL or an unlinked image)");
  }
  if (machine != kMachineI386) {
    char code[8];
    std::snprintf(code, sizeof code, "0x%04X", machine);
    return Status::Fail(std::string("is a program for another processor (machine ") + code +
                        "); the updater is a 32-bit x86 program (machine 0x014C)");
  }
  uint64_t optionalStart = uint64_t(image.peOffset) + 4 + kCoffHeaderSize;
  if (optionalSize < kOptionalFixedSize || optionalStart + optionalSize > size) {
    return Status::Fail("is cut short or damaged: its optional header (" + Number(optionalSize) + " bytes at " +
                        Number(optionalStart) + ") does not fit in the file's " + Number(size) + " bytes");
  }
  const uint8_t* optional = file.data + optionalStart;
  if (GetLe16(optional) != kOptionalMagicPe32) {
    return Status::Fail("is not a 32-bit (PE32) image; the updater is a 32-bit x86 program");
  }
  image.headersSize = GetLe32(optional + 60);
  image.optionalOffset = static_cast<uint32_t>(optionalStart);
  image.optionalSize = optionalSize;
  const uint32_t directoryCount = image.directoryCount = GetLe32(optional + 92);
  if (directoryCount > kResourceDirectory && kOptionalFixedSize + (kResourceDirectory + 1) * 8 <= optionalSize) {
    image.resourceAddress = GetLe32(optional + kOptionalFixedSize + kResourceDirectory * 8);
    image.resourceSize = GetLe32(optional + kOptionalFixedSize + kResourceDirectory * 8 + 4);
  }
  if (directoryCount > kSecurityDirectory && kOptionalFixedSize + (kSecurityDirectory + 1) * 8 <= optionalSize) {
    image.certificateOffset = GetLe32(optional + kOptionalFixedSize + kSecurityDirectory * 8);
    image.certificateSize = GetLe32(optional + kOptionalFixedSize + kSecurityDirectory * 8 + 4);
  }
  if (sectionCount == 0) return Status::Fail("has no sections: it is not a whole program image");
  uint64_t tableStart = optionalStart + optionalSize;
  image.sectionTableOffset = static_cast<uint32_t>(tableStart);
  uint64_t tableEnd = tableStart + uint64_t(sectionCount) * kSectionHeaderSize;
  if (tableEnd > size) {
    return Status::Fail("is cut short: its section table ends at byte " + Number(tableEnd) + " but the file has " +
                        Number(size) + " bytes");
  }
  if (image.headersSize > size) {
    return Status::Fail("is cut short: its headers take " + Number(image.headersSize) + " bytes but the file has " +
                        Number(size));
  }
  uint64_t end = std::max<uint64_t>(tableEnd, image.headersSize);
  for (uint16_t i = 0; i < sectionCount; ++i) {
    const uint8_t* h = file.data + tableStart + i * kSectionHeaderSize;
    PeSection section;
    section.name.assign(reinterpret_cast<const char*>(h), strnlen(reinterpret_cast<const char*>(h), 8));
    section.virtualSize = GetLe32(h + 8);
    section.virtualAddress = GetLe32(h + 12);
    section.rawSize = GetLe32(h + 16);
    section.rawOffset = GetLe32(h + 20);
    section.characteristics = GetLe32(h + 36);
    uint64_t sectionEnd = uint64_t(section.rawOffset) + section.rawSize;
    if (section.rawSize > 0 && sectionEnd > size) {
      return Status::Fail("is cut short: its section " + section.name + " ends at byte " + Number(sectionEnd) +
                          " but the file has " + Number(size) + " bytes");
    }
    if (section.rawSize > 0) end = std::max(end, sectionEnd);
    image.sections.push_back(std::move(section));
  }
  if (image.certificateSize > 0 && uint64_t(image.certificateOffset) + image.certificateSize > size) {
    return Status::Fail("is cut short: its signature ends at byte " +
                        Number(uint64_t(image.certificateOffset) + image.certificateSize) + " but the file has " +
                        Number(size) + " bytes");
  }
  image.imageEnd = static_cast<uint32_t>(end);
  return Status();
}

// Only raw data counts: an address in the part of a section that exists just in memory is not
// found, and offset is then left untouched. For a section at address 0x1000 with raw data at
// 0x400, address 0x1010 gives 0x410.
bool FileOffsetOf(const PeImage& image, uint32_t address, uint32_t size, uint32_t& offset) {
  for (const PeSection& section : image.sections) {
    uint64_t start = section.virtualAddress, end = start + section.rawSize;
    if (address >= start && uint64_t(address) + size <= end) {
      offset = section.rawOffset + (address - section.virtualAddress);
      return true;
    }
  }
  return false;
}

}  // namespace mkupdate
