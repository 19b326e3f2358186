#include "pe_resources.h"

#include <algorithm>
#include <functional>
#include <set>

#include "pe_image.h"

namespace mkupdate {
namespace {

constexpr uint32_t kSectionHeaderSize = 40;
// Offsets in the PE32 optional header.
constexpr uint32_t kSizeOfInitializedData = 8;
constexpr uint32_t kSectionAlignment = 32;
constexpr uint32_t kFileAlignment = 36;
constexpr uint32_t kSizeOfImage = 56;
constexpr uint32_t kSizeOfHeaders = 60;
constexpr uint32_t kCheckSum = 64;
constexpr uint32_t kDataDirectories = 96;
// Data directories.
constexpr uint32_t kSecurityDirectory = 4;
constexpr uint32_t kResourceDirectory = 2;
constexpr uint32_t kBaseRelocationDirectory = 5;
// Offsets in a section header.
constexpr uint32_t kVirtualSize = 8;
constexpr uint32_t kVirtualAddress = 12;
constexpr uint32_t kSizeOfRawData = 16;
constexpr uint32_t kPointerToRawData = 20;
constexpr uint32_t kInitializedData = 0x40;

constexpr uint32_t kMinFileAlignment = 512;
constexpr uint32_t kMaxFileAlignment = 65536;
constexpr uint64_t kMaxImageAddress = 0xFFFFFFFFu;

// The bit has two uses in a directory entry: in the first field it marks the offset of a name
// instead of a number, in the second the offset of a subdirectory instead of a data entry.
constexpr uint32_t kSubdirectoryBit = 0x80000000u;
constexpr int kTreeDepth = 3;  // type, name, language

// In 64 bits, so that no value a file gives wraps round; callers check what must fit 32.
uint64_t AlignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// Overwrites four bytes in place, lowest first. The bytes must exist already, as nothing is
// appended.
void SetLe32(Bytes& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

void SetLe16(Bytes& bytes, size_t offset, uint16_t value) {
  bytes[offset] = static_cast<uint8_t>(value);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// The order of the fields matters: ReadLayout fills them by position.
struct Section {
  uint32_t virtualSize, virtualAddress, rawSize, rawPointer, characteristics;
};

struct Layout {
  uint32_t optional;      // file offset of the optional header
  uint32_t sectionTable;  // file offset of the section table
  uint32_t directoryCount;
  std::vector<Section> sections;
};

// The headers and section table as the program image reader finds them, every part within the
// file; the data directories must reach the base relocations.
Status ReadLayout(const Bytes& image, const std::string& source, Layout& layout) {
  PeImage pe;
  Status status = ReadPeImage(image, pe);
  if (!status.ok()) return Status::Fail(source + " " + status.message());
  layout.optional = pe.optionalOffset;
  layout.sectionTable = pe.sectionTableOffset;
  layout.directoryCount = pe.directoryCount;
  if (layout.directoryCount <= kBaseRelocationDirectory ||
      kDataDirectories + uint64_t{8} * layout.directoryCount > pe.optionalSize) {
    return Status::Fail(source + ": the data directories are missing or lie outside the optional header");
  }
  for (const PeSection& section : pe.sections) {
    if (uint64_t{section.rawOffset} + section.rawSize > image.size()) {
      return Status::Fail(source + ": section " + section.name + " lies outside the file");
    }
    layout.sections.push_back(Section{section.virtualSize, section.virtualAddress, section.rawSize, section.rawOffset,
                                      section.characteristics});
  }
  return Status();
}

// Field 0 is the directory's address and 4 its size. The index is not checked here and must be
// below the layout's directoryCount.
uint32_t Directory(const Bytes& image, const Layout& layout, uint32_t index, uint32_t field) {
  return GetLe32(image.data() + layout.optional + kDataDirectories + 8 * index + field);
}

// Reads the resource tree of a section's bytes; the data entries' addresses are RVAs.
class TreeReader {
 public:
  // Only references are kept, so the image, the section and the source must outlive the reader.
  TreeReader(const Bytes& image, const Section& section, const std::string& source)
      : image_(image), section_(section), source_(source) {}

  Status Read(ResourceTypes& types) {
    visited_.clear();
    dataBytes_ = 0;
    return Directory(0, 0, [&](const ResourceKey& type, uint32_t typeOffset) {
      return Directory(typeOffset, 1, [&](const ResourceKey& name, uint32_t nameOffset) {
        return Directory(nameOffset, 2, [&](const ResourceKey& language, uint32_t dataOffset) {
          return Data(dataOffset, types[type][name][language]);
        });
      });
    });
  }

 private:
  Status Fail(const std::string& why) const { return Status::Fail(source_ + ": resource section: " + why); }

  // Offsets in the tree count from the start of the section, and just the bytes present in the
  // file are accepted. The 64-bit sum keeps a large size from wrapping round to a small one.
  bool Inside(uint64_t offset, uint64_t size) const { return offset + size <= section_.rawSize; }
  // Does no check of its own: call Inside for the same range first.
  const uint8_t* At(uint32_t offset) const { return image_.data() + section_.rawPointer + offset; }

  // A name is stored as a 16-bit length followed by that many UTF-16 units, without a terminator.
  // The length itself has to be checked before it can be read to check the rest. The units are
  // appended, so the key must come in empty.
  Status Key(uint32_t field, bool named, ResourceKey& key) const {
    key.named = named;
    if (!named) {
      key.id = static_cast<uint16_t>(field);
      return Status();
    }
    const uint32_t offset = field & ~kSubdirectoryBit;
    if (!Inside(offset, 2)) return Fail("a name lies outside the section");
    const uint16_t length = GetLe16(At(offset));
    if (!Inside(offset + 2, uint64_t{length} * 2)) return Fail("a name lies outside the section");
    for (uint16_t i = 0; i < length; ++i) key.name += static_cast<char16_t>(GetLe16(At(offset + 2 + 2 * i)));
    return Status();
  }

  // Calls each(key, offset) for every entry of the directory at offset, on level depth. A
  // directory or data entry reached twice is refused: shared ones would multiply the walk.
  Status Directory(uint32_t offset, int depth, const std::function<Status(const ResourceKey&, uint32_t)>& each) {
    if (!Inside(offset, 16)) return Fail("a directory lies outside the section");
    if (!visited_.insert(offset).second) return Fail("a directory is reached twice (shared subdirectories)");
    const uint32_t named = GetLe16(At(offset + 12));
    const uint32_t numbered = GetLe16(At(offset + 14));
    if (!Inside(offset + 16, uint64_t{named + numbered} * 8)) return Fail("a directory lies outside the section");
    for (uint32_t i = 0; i < named + numbered; ++i) {
      const uint32_t field = GetLe32(At(offset + 16 + 8 * i));
      const uint32_t target = GetLe32(At(offset + 16 + 8 * i + 4));
      ResourceKey key;
      Status status = Key(field, i < named, key);
      if (!status.ok()) return status;
      const bool subdirectory = (target & kSubdirectoryBit) != 0;
      if (subdirectory != (depth + 1 < kTreeDepth)) return Fail("the tree is not types, names and languages");
      if (!(status = each(key, target & ~kSubdirectoryBit)).ok()) return status;
    }
    return Status();
  }

  Status Data(uint32_t offset, ResourceData& data) {
    if (!Inside(offset, 16)) return Fail("a data entry lies outside the section");
    if (!visited_.insert(offset).second) return Fail("a data entry is reached twice");
    const uint32_t rva = GetLe32(At(offset));
    const uint32_t size = GetLe32(At(offset + 4));
    data.codePage = GetLe32(At(offset + 8));
    if (rva < section_.virtualAddress || !Inside(uint64_t{rva} - section_.virtualAddress, size)) {
      return Fail("a resource's data lies outside the section");
    }
    // Resources do not overlap: together they fit the section, whatever the entries claim.
    dataBytes_ += size;
    if (dataBytes_ > section_.rawSize) return Fail("the resources' data together exceed the section");
    if (!data.bytes.empty()) return Fail("a resource is given twice");
    const uint8_t* begin = At(rva - section_.virtualAddress);
    data.bytes.assign(begin, begin + size);
    return Status();
  }

  const Bytes& image_;
  const Section& section_;
  const std::string& source_;
  std::set<uint32_t> visited_;
  uint64_t dataBytes_ = 0;
};

// Lays the tree out as the format has it: the directories (types, then names, then languages),
// the data entries, the names, then the data, each 8-byte aligned.
Bytes WriteTree(const ResourceTypes& types, uint32_t sectionRva) {
  auto directorySize = [](size_t entries) { return static_cast<uint32_t>(16 + 8 * entries); };
  uint32_t directories = directorySize(types.size());
  size_t leaves = 0;
  for (const auto& [type, names] : types) {
    directories += directorySize(names.size());
    for (const auto& [name, languages] : names) {
      directories += directorySize(languages.size());
      leaves += languages.size();
    }
  }
  const uint32_t dataEntries = directories;
  uint32_t strings = dataEntries + static_cast<uint32_t>(16 * leaves);
  uint32_t stringsEnd = strings;
  std::map<std::u16string, uint32_t> nameOffsets;
  auto addName = [&](const ResourceKey& key) {
    if (key.named && nameOffsets.emplace(key.name, stringsEnd).second) {
      stringsEnd += static_cast<uint32_t>(2 + 2 * key.name.size());
    }
  };
  for (const auto& [type, names] : types) {
    addName(type);
    for (const auto& [name, languages] : names) {
      addName(name);
      for (const auto& entry : languages) addName(entry.first);
    }
  }
  uint32_t dataEnd = static_cast<uint32_t>(AlignUp(stringsEnd, 8));
  std::vector<uint32_t> dataOffsets;
  for (const auto& [type, names] : types) {
    for (const auto& [name, languages] : names) {
      for (const auto& [language, data] : languages) {
        dataOffsets.push_back(dataEnd);
        dataEnd = static_cast<uint32_t>(AlignUp(dataEnd + data.bytes.size(), 8));
      }
    }
  }

  Bytes out(dataEnd, 0);
  uint32_t nextDirectory = 0;
  auto writeDirectory = [&](uint32_t at, const std::vector<std::pair<ResourceKey, uint32_t>>& entries) {
    uint16_t named = 0;
    for (const auto& entry : entries) named += entry.first.named ? 1 : 0;
    SetLe16(out, at + 12, named);
    SetLe16(out, at + 14, static_cast<uint16_t>(entries.size() - named));
    for (size_t i = 0; i < entries.size(); ++i) {
      const ResourceKey& key = entries[i].first;
      SetLe32(out, at + 16 + 8 * i, key.named ? (kSubdirectoryBit | nameOffsets[key.name]) : key.id);
      SetLe32(out, at + 16 + 8 * i + 4, entries[i].second);
    }
  };
  // Directory offsets in the order they are laid out.
  const uint32_t root = nextDirectory;
  nextDirectory += directorySize(types.size());
  std::vector<std::pair<ResourceKey, uint32_t>> rootEntries;
  std::vector<uint32_t> typeDirectories;
  for (const auto& [type, names] : types) {
    rootEntries.emplace_back(type, kSubdirectoryBit | nextDirectory);
    typeDirectories.push_back(nextDirectory);
    nextDirectory += directorySize(names.size());
  }
  writeDirectory(root, rootEntries);
  size_t typeIndex = 0;
  std::vector<std::pair<uint32_t, const ResourceLanguages*>> nameDirectories;
  for (const auto& [type, names] : types) {
    std::vector<std::pair<ResourceKey, uint32_t>> entries;
    for (const auto& [name, languages] : names) {
      entries.emplace_back(name, kSubdirectoryBit | nextDirectory);
      nameDirectories.emplace_back(nextDirectory, &languages);
      nextDirectory += directorySize(languages.size());
    }
    writeDirectory(typeDirectories[typeIndex++], entries);
  }
  uint32_t nextEntry = dataEntries;
  size_t leaf = 0;
  for (const auto& [at, languages] : nameDirectories) {
    std::vector<std::pair<ResourceKey, uint32_t>> entries;
    for (const auto& [language, data] : *languages) {
      entries.emplace_back(language, nextEntry);
      SetLe32(out, nextEntry, sectionRva + dataOffsets[leaf]);
      SetLe32(out, nextEntry + 4, static_cast<uint32_t>(data.bytes.size()));
      SetLe32(out, nextEntry + 8, data.codePage);
      std::copy(data.bytes.begin(), data.bytes.end(), out.begin() + dataOffsets[leaf]);
      nextEntry += 16;
      ++leaf;
    }
    writeDirectory(at, entries);
  }
  for (const auto& [name, at] : nameOffsets) {
    SetLe16(out, at, static_cast<uint16_t>(name.size()));
    for (size_t i = 0; i < name.size(); ++i) SetLe16(out, at + 2 + 2 * i, static_cast<uint16_t>(name[i]));
  }
  return out;
}

}  // namespace

// Names sort before numbers, as a resource directory requires: its counts say only how many of
// each there are. Among names the UTF-16 units are compared, so upper and lower case differ.
bool ResourceKey::operator<(const ResourceKey& other) const {
  if (named != other.named) return named;
  return named ? name < other.name : id < other.id;
}

bool ResourceKey::operator==(const ResourceKey& other) const {
  return named == other.named && (named ? name == other.name : id == other.id);
}

Status ReadResourceTree(const Bytes& image, const std::string& source, ResourceTypes& out) {
  out.clear();
  PeImage pe;
  Status status = ReadPeImage(image, pe);
  if (!status.ok()) return Status::Fail(source + " " + status.message());
  if (pe.resourceAddress == 0) return Status();
  for (const PeSection& section : pe.sections) {
    if (section.virtualAddress != pe.resourceAddress) continue;
    const Section found{section.virtualSize, section.virtualAddress, section.rawSize, section.rawOffset, 0};
    return TreeReader(image, found, source).Read(out);
  }
  return Status::Fail(source + ": its resource directory does not begin a section");
}

Status PeResources::Read(const Bytes& image, const std::string& source, PeResources& out) {
  out = PeResources();
  auto fail = [&](const std::string& why) { return Status::Fail(source + ": " + why); };
  Layout layout;
  Status status = ReadLayout(image, source, layout);
  if (!status.ok()) return status;
  if (Directory(image, layout, kSecurityDirectory, 4) != 0) {
    return fail("it is signed; sign the update executable after mkupdate has built it, not the stub");
  }
  const uint32_t resourceRva = Directory(image, layout, kResourceDirectory, 0);
  auto found = std::find_if(layout.sections.begin(), layout.sections.end(),
                            [&](const Section& s) { return s.virtualAddress == resourceRva && resourceRva != 0; });
  if (found == layout.sections.end()) return fail("it has no resource section of its own");
  const size_t index = static_cast<size_t>(found - layout.sections.begin());
  // What follows the resources moves when they grow: only base relocations may, as nothing else
  // refers to them, and they must not refer to what moves.
  const uint32_t fileAlignment = GetLe32(image.data() + layout.optional + kFileAlignment);
  const uint32_t sectionAlignment = GetLe32(image.data() + layout.optional + kSectionAlignment);
  // As the format has them: the layout is recomputed with these when the resources change.
  auto powerOfTwo = [](uint32_t value) { return value != 0 && (value & (value - 1)) == 0; };
  if (!powerOfTwo(fileAlignment) || fileAlignment < kMinFileAlignment || fileAlignment > kMaxFileAlignment ||
      !powerOfTwo(sectionAlignment) || sectionAlignment < fileAlignment) {
    return fail("its file alignment " + std::to_string(fileAlignment) + " or section alignment " +
                std::to_string(sectionAlignment) +
                " is not a power of two from 512 to 65536, the section's at least the file's");
  }
  // The headers are written back as long as they are, and at least to the end of the section
  // table, whatever their size claims: no section's data may lie within them, nor may the
  // resources' place, where the rewrite puts the new tree even when the old one is empty.
  const uint64_t headersSize =
      std::max<uint64_t>(GetLe32(image.data() + layout.optional + kSizeOfHeaders),
                         layout.sectionTable + uint64_t{kSectionHeaderSize} * layout.sections.size());
  for (const Section& section : layout.sections) {
    if ((section.rawSize > 0 || &section == &*found) && section.rawPointer < headersSize) {
      return fail("a section begins at byte " + std::to_string(section.rawPointer) + ", within its headers of " +
                  std::to_string(headersSize) + " bytes");
    }
  }
  uint64_t rawEnd = uint64_t{found->rawPointer} + found->rawSize;
  // Where the sections moved behind the resources may begin: each one after the one before it.
  auto virtualEnd = [sectionAlignment](const Section& section) {
    return (uint64_t{section.virtualAddress} + std::max(section.virtualSize, section.rawSize) + sectionAlignment - 1) /
           sectionAlignment * sectionAlignment;
  };
  // What comes before the resources in the table stays where it is: it must lie before them, an
  // empty section's position too, which the file written must still reach.
  for (size_t i = 0; i < index; ++i) {
    const Section& section = layout.sections[i];
    if (uint64_t{section.rawPointer} + section.rawSize > found->rawPointer) {
      return fail("a section in front of the resources lies behind them in the file");
    }
    if (virtualEnd(section) > found->virtualAddress) return fail("a section in front of the resources overlaps them");
  }
  uint64_t previousEnd = virtualEnd(*found);
  if (found->virtualAddress % sectionAlignment != 0 || found->rawPointer % fileAlignment != 0) {
    return fail("its resource section does not begin at its alignments");
  }
  for (size_t i = index + 1; i < layout.sections.size(); ++i) {
    const Section& section = layout.sections[i];
    // A linker may leave a section's raw size unaligned; the next one starts at the boundary.
    if (section.virtualAddress < previousEnd || section.virtualAddress % sectionAlignment != 0 ||
        section.rawPointer != AlignUp(rawEnd, fileAlignment)) {
      return fail("its sections after the resources are not in order");
    }
    previousEnd = virtualEnd(section);
    rawEnd = uint64_t{section.rawPointer} + section.rawSize;
  }
  // The rewrite replaces the resources and moves every address behind them, sections or not: a
  // directory there would name other bytes in the image written. The loader takes a directory
  // as present when its address is not zero, whatever its size. The security directory gives a
  // file position, not an address, and is refused above when it has a size.
  for (uint32_t d = 0; d < layout.directoryCount; ++d) {
    if (d == kResourceDirectory || d == kSecurityDirectory || d == kBaseRelocationDirectory) continue;
    const uint32_t rva = Directory(image, layout, d, 0);
    const uint32_t size = Directory(image, layout, d, 4);
    if (rva != 0 && uint64_t{rva} + size > found->virtualAddress) {
      return fail("data directory " + std::to_string(d) + " (" + std::to_string(size) + " bytes at address " +
                  std::to_string(rva) + ") reaches its resource section at address " +
                  std::to_string(found->virtualAddress) +
                  " or lies behind it; only the resources and the base relocations may lie there");
    }
  }
  if (image.size() != rawEnd && image.size() != AlignUp(rawEnd, fileAlignment)) {
    return fail("data follows its last section (is it already an update executable?)");
  }
  const uint32_t relocations = Directory(image, layout, kBaseRelocationDirectory, 0);
  const uint32_t relocationsSize = Directory(image, layout, kBaseRelocationDirectory, 4);
  // The table must lie in one section's data: a table read nowhere here would be moved unread
  // and found broken in the image written. Not in the resources' data, which the rewrite
  // replaces, nor anywhere in their share of the addresses, even when empty: the resources
  // written may reach there, and the table is moved only when it lies behind them.
  const bool inResources = relocations != 0 && relocations >= found->virtualAddress &&
                           (relocations < virtualEnd(*found) || relocations + uint64_t{relocationsSize} <=
                                                                    found->virtualAddress + uint64_t{found->rawSize});
  if (inResources) return fail("its base relocation table lies in the resource section");
  bool placed = relocations == 0 || relocationsSize == 0;
  for (size_t i = 0; relocations != 0 && i < layout.sections.size(); ++i) {
    const Section& section = layout.sections[i];
    if (relocations < section.virtualAddress ||
        relocations + uint64_t{relocationsSize} > section.virtualAddress + uint64_t{section.rawSize}) {
      continue;
    }
    placed = true;
    const uint8_t* block = image.data() + section.rawPointer + (relocations - section.virtualAddress);
    // Positions in 64 bits: a block size near 4 GiB must end the walk, not wrap it round.
    for (uint64_t at = 0; at + 8 <= relocationsSize;) {
      const uint32_t page = GetLe32(block + at), size = GetLe32(block + at + 4);
      if (page >= found->virtualAddress) return fail("a base relocation refers to the resource section or after");
      if (size == 0) break;  // zeros that pad the table
      if (size < 8 || at + size > relocationsSize) {
        return fail("a base relocation block of " + std::to_string(size) + " bytes at byte " + std::to_string(at) +
                    " of the " + std::to_string(relocationsSize) + "-byte relocation table does not fit it");
      }
      at += size;
    }
  }
  if (!placed) {
    return fail("its base relocation table (" + std::to_string(relocationsSize) + " bytes at address " +
                std::to_string(relocations) + ") lies in no section's data");
  }
  out.image_ = image;
  out.source_ = source;
  out.resourceSection_ = static_cast<uint32_t>(index);
  return TreeReader(image, *found, source).Read(out.resources_);
}

Status PeResources::Write(Bytes& out) const {
  Layout layout;
  Status status = ReadLayout(image_, source_, layout);
  if (!status.ok()) return status;
  const uint32_t sectionAlignment = GetLe32(image_.data() + layout.optional + kSectionAlignment);
  const uint32_t fileAlignment = GetLe32(image_.data() + layout.optional + kFileAlignment);
  if (sectionAlignment == 0 || fileAlignment == 0) return Status::Fail(source_ + ": its alignments are zero");
  const Section& old = layout.sections[resourceSection_];
  const Bytes tree = WriteTree(resources_, old.virtualAddress);
  if (uint64_t{old.virtualAddress} + tree.size() + sectionAlignment > kMaxImageAddress ||
      uint64_t{old.rawPointer} + tree.size() + fileAlignment > kMaxImageAddress) {
    return Status::Fail(source_ + ": its resources would reach beyond 4 GiB");
  }
  const uint32_t rawSize = static_cast<uint32_t>(AlignUp(tree.size(), fileAlignment));
  const uint64_t oldRawEnd = AlignUp(uint64_t{old.rawPointer} + old.rawSize, fileAlignment);
  const int64_t rawDelta = int64_t{old.rawPointer} + rawSize - static_cast<int64_t>(oldRawEnd);
  const int64_t virtualDelta =
      static_cast<int64_t>(AlignUp(uint64_t{old.virtualAddress} + tree.size(), sectionAlignment)) -
      static_cast<int64_t>(
          AlignUp(uint64_t{old.virtualAddress} + std::max({old.virtualSize, old.rawSize, 1u}), sectionAlignment));

  out.assign(image_.begin(), image_.begin() + old.rawPointer);
  out.insert(out.end(), tree.begin(), tree.end());
  out.resize(old.rawPointer + rawSize, 0);
  if (oldRawEnd < image_.size()) out.insert(out.end(), image_.begin() + oldRawEnd, image_.end());

  const size_t resourceHeader = layout.sectionTable + kSectionHeaderSize * resourceSection_;
  SetLe32(out, resourceHeader + kVirtualSize, static_cast<uint32_t>(tree.size()));
  SetLe32(out, resourceHeader + kSizeOfRawData, rawSize);
  uint64_t imageEnd = 0;
  for (size_t i = 0; i < layout.sections.size(); ++i) {
    const size_t header = layout.sectionTable + kSectionHeaderSize * i;
    Section section = layout.sections[i];
    if (i == resourceSection_) {
      section.virtualSize = static_cast<uint32_t>(tree.size());
    } else if (i > resourceSection_) {
      section.virtualAddress = static_cast<uint32_t>(section.virtualAddress + virtualDelta);
      section.rawPointer = static_cast<uint32_t>(section.rawPointer + rawDelta);
      SetLe32(out, header + kVirtualAddress, section.virtualAddress);
      SetLe32(out, header + kPointerToRawData, section.rawPointer);
    }
    imageEnd = std::max(
        imageEnd,
        AlignUp(uint64_t{section.virtualAddress} + std::max(section.virtualSize, section.rawSize), sectionAlignment));
  }
  if (imageEnd > kMaxImageAddress) return Status::Fail(source_ + ": its sections would reach beyond 4 GiB");
  const size_t directories = layout.optional + kDataDirectories;
  SetLe32(out, directories + 8 * kResourceDirectory + 4, static_cast<uint32_t>(tree.size()));
  const uint32_t relocations = Directory(image_, layout, kBaseRelocationDirectory, 0);
  if (relocations > old.virtualAddress) {
    SetLe32(out, directories + 8 * kBaseRelocationDirectory, static_cast<uint32_t>(relocations + virtualDelta));
  }
  SetLe32(out, layout.optional + kSizeOfImage, static_cast<uint32_t>(imageEnd));
  if ((old.characteristics & kInitializedData) != 0) {
    const uint32_t initialized = GetLe32(image_.data() + layout.optional + kSizeOfInitializedData);
    SetLe32(out, layout.optional + kSizeOfInitializedData,
            static_cast<uint32_t>(int64_t{initialized} + rawSize - old.rawSize));
  }
  SetLe32(out, layout.optional + kCheckSum, PeChecksum(out, layout.optional + kCheckSum));
  return Status();
}

// Adds the file up as little-endian 16-bit words and then adds its length. The checksum's own four
// bytes are left out, so the old value there does not matter. They are recognised by the word's
// position, so checksumOffset must be even.
uint32_t PeChecksum(const Bytes& image, size_t checksumOffset) {
  uint64_t sum = 0;
  for (size_t i = 0; i < image.size(); i += 2) {
    if (i == checksumOffset || i == checksumOffset + 2) continue;
    // An odd last byte counts as a word with a zero high byte.
    const uint32_t word = image[i] | (i + 1 < image.size() ? image[i + 1] << 8 : 0);
    sum += word;
    // The carry is added back at the low end, which keeps the sum within 16 bits: 0xFFFF + 0x0002
    // = 0x10001 becomes 0x0002.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + image.size());
}

}  // namespace mkupdate
