#include "tests/campaign/layouts.h"

#include <cstddef>
#include <cstring>

#include "diff/diff_format.h"
#include "package/archive_format.h"
#include "package/certificate_table.h"
#include "package/container_format.h"
#include "script/script_format.h"

namespace {

// Returns the position behind the last record walked, where the registry records begin. The walk
// also ends early when the next header would not fit, whatever count says.
size_t DescribeFileRecords(SampleLayout& layout, size_t at, unsigned count) {
  using script::FileRecordHeader;
  for (unsigned i = 0; i < count && at + sizeof(FileRecordHeader) <= layout.Size(); ++i) {
    layout.Boundary(at);
    layout.Signature(at + offsetof(FileRecordHeader, signature), 2);
    layout.SizeFieldOf(at + offsetof(FileRecordHeader, headerSize), 2, sizeof(FileRecordHeader));
    layout.ValueField(at + offsetof(FileRecordHeader, operation), 1);
    const size_t nameStart = at + sizeof(FileRecordHeader);
    const size_t nameLength = layout.Read(at + offsetof(FileRecordHeader, nameLength), 2);
    const size_t dataSize = layout.Read(at + offsetof(FileRecordHeader, dataSize), 4);
    layout.SizeField(at + offsetof(FileRecordHeader, nameLength), 2, nameStart);
    layout.SizeField(at + offsetof(FileRecordHeader, dataSize), 4, nameStart + nameLength);
    layout.ValueField(at + offsetof(FileRecordHeader, time), 8);
    layout.Boundary(nameStart);
    layout.Boundary(nameStart + nameLength);
    // With the name at 140, a name length of 12 and a data size of 300, the data runs from 152 to
    // 452, where the next record starts.
    at = nameStart + nameLength + dataSize;
    layout.Boundary(at);
  }
  return at;
}

void DescribeRegistryRecords(SampleLayout& layout, size_t at, unsigned count) {
  using script::RegistryRecordHeader;
  for (unsigned i = 0; i < count && at + sizeof(RegistryRecordHeader) <= layout.Size(); ++i) {
    layout.Boundary(at);
    layout.Signature(at + offsetof(RegistryRecordHeader, signature), 2);
    layout.SizeFieldOf(at + offsetof(RegistryRecordHeader, headerSize), 2, sizeof(RegistryRecordHeader));
    layout.ValueField(at + offsetof(RegistryRecordHeader, operation), 1);
    layout.ValueField(at + offsetof(RegistryRecordHeader, valueType), 2);
    const size_t keyStart = at + sizeof(RegistryRecordHeader);
    const size_t keyLength = layout.Read(at + offsetof(RegistryRecordHeader, keyNameLength), 2);
    const size_t valueNameLength = layout.Read(at + offsetof(RegistryRecordHeader, valueNameLength), 2);
    const size_t dataStart = keyStart + keyLength + valueNameLength;
    const bool isString = layout.Read(at + offsetof(RegistryRecordHeader, valueType), 2) == script::kValueString;
    // For a string the value field holds the length of the data behind the names; for other types
    // it holds the value itself and no data follows. With names ending at 528, a string of length
    // 6 ends the record at 534, a number at 528.
    const size_t dataLength = isString ? layout.Read(at + offsetof(RegistryRecordHeader, value), 4) : 0;
    layout.SizeField(at + offsetof(RegistryRecordHeader, keyNameLength), 2, keyStart);
    layout.SizeField(at + offsetof(RegistryRecordHeader, valueNameLength), 2, keyStart + keyLength);
    if (isString) {
      layout.SizeField(at + offsetof(RegistryRecordHeader, value), 4, dataStart);
    } else {
      layout.ValueField(at + offsetof(RegistryRecordHeader, value), 4);
    }
    layout.Boundary(keyStart + keyLength);
    at = dataStart + dataLength;
    layout.Boundary(dataStart);
    layout.Boundary(at);
  }
}

void DescribeCommandStream(SampleLayout& layout, size_t at, uint64_t oldSize) {
  while (at < layout.Size()) {
    layout.Boundary(at);
    const unsigned code = layout.Read(at, 1);
    if (code == diff::kEnd) {
      layout.ValueField(at, 1);
      layout.Boundary(at + 1);
      return;
    }
    // A literal's code is its own byte count: code 5 is followed by 5 bytes, so the next command
    // lies 6 further on.
    if (code <= diff::kMaxLiteral) {
      layout.SizeField(at, 1, at + 1);
      at += 1 + code;
      continue;
    }
    // The table index below would wrap around for a smaller code, so the walk ends here.
    if (code < diff::kCopyUshortUbyte) return;
    const unsigned operands = diff::kCopyOperandBytes[code - diff::kCopyUshortUbyte];
    const unsigned offsetWidth = code <= diff::kCopyUshortInt ? 2 : 4;
    // The table gives the bytes of both operands together: 3 bytes with a 2-byte offset leave 1
    // for the length.
    const unsigned lengthWidth = operands - offsetWidth;
    const uint64_t offset = layout.Read(at + 1, offsetWidth, true);
    layout.ValueField(at, 1);
    layout.SizeFieldOf(at + 1, offsetWidth, oldSize, true);
    // A copy may reach no further than the end of the old file: size 1000 and offset 900 leave
    // 100. An offset past the end gives 0 instead of wrapping around.
    layout.SizeFieldOf(at + 1 + offsetWidth, lengthWidth, oldSize > offset ? oldSize - offset : 0, true);
    at += 1 + operands;
  }
}

}  // namespace

Sample DescribeScript(const std::string& name, const Bytes& bytes) {
  using script::Header;
  SampleLayout layout(name, bytes);
  layout.Boundary(0);
  layout.Signature(offsetof(Header, signature), 2);
  layout.SizeFieldOf(offsetof(Header, headerSize), 2, sizeof(Header));
  layout.ValueField(offsetof(Header, flags), 1);
  layout.ValueField(offsetof(Header, patchLevelSlot), 4);
  layout.ValueField(offsetof(Header, requiredPatchLevel), 4);
  layout.ValueField(offsetof(Header, newPatchLevel), 4);
  layout.CountField(offsetof(Header, fileRecordCount), 2);
  layout.CountField(offsetof(Header, registryRecordCount), 2);
  const size_t textLengths[] = {offsetof(Header, productKeyNameLength),  offsetof(Header, mutexListLength),
                                offsetof(Header, followUpProgramLength), offsetof(Header, completionMessageLength),
                                offsetof(Header, errorNoteLength),       offsetof(Header, confirmationQuestionLength)};
  size_t at = sizeof(Header);
  layout.Boundary(at);
  for (size_t field : textLengths) {
    layout.SizeField(field, 2, at);
    at += layout.Read(field, 2);
    layout.Boundary(at);
  }
  at = DescribeFileRecords(layout, at, static_cast<unsigned>(layout.Read(offsetof(Header, fileRecordCount), 2)));
  DescribeRegistryRecords(layout, at, static_cast<unsigned>(layout.Read(offsetof(Header, registryRecordCount), 2)));
  return layout.Take();
}

Sample DescribeDifference(const std::string& name, const Bytes& bytes) {
  using diff::Header;
  SampleLayout layout(name, bytes);
  layout.Boundary(0);
  layout.Signature(offsetof(Header, magic), 4);
  layout.Signature(offsetof(Header, magic) + 4, 4);
  layout.ValueField(offsetof(Header, version), 4);
  const uint64_t oldSize = layout.Read(offsetof(Header, oldSize), 4);
  const uint64_t newSize = layout.Read(offsetof(Header, newSize), 4);
  // The old file is not part of the sample, so the stored size serves as its own reference.
  layout.SizeFieldOf(offsetof(Header, oldSize), 4, oldSize);
  layout.SizeFieldOf(offsetof(Header, newSize), 4, newSize);
  layout.ValueField(offsetof(Header, oldCrc), 4);
  layout.ValueField(offsetof(Header, newCrc), 4);
  layout.ValueField(offsetof(Header, newTime), 8);
  size_t at = sizeof(Header);
  layout.Boundary(at);
  while (at < layout.Size() && bytes[at] != 0) ++at;
  // The name ends at a zero byte and the commands start right behind it. Without a zero byte, at
  // stops at the end of the input and the command walk has nothing to do.
  layout.Boundary(at);
  layout.Boundary(at + 1);
  DescribeCommandStream(layout, at + 1, oldSize);
  return layout.Take();
}

Sample DescribeContainer(const std::string& name, const Bytes& bytes) {
  using container::Header;
  SampleLayout layout(name, bytes);
  layout.Boundary(0);
  layout.Signature(offsetof(Header, magic), 4);
  layout.SizeFieldOf(offsetof(Header, uncompressedSize), 4, layout.Read(offsetof(Header, uncompressedSize), 4));
  layout.SizeField(offsetof(Header, compressedSize), 4, sizeof(Header));
  layout.Boundary(sizeof(Header));
  layout.Boundary(sizeof(Header) + 2);                                          // behind the zlib header
  if (layout.Size() >= sizeof(Header) + 6) layout.Boundary(layout.Size() - 4);  // the Adler-32 trailer
  return layout.Take();
}

namespace {

// The package whose offset trailer lies at trailer: the trailer, the directory and every entry.
void DescribePackageAt(SampleLayout& layout, size_t trailer) {
  using archive::DirectoryHeader;
  using archive::EntryHeader;
  // The trailer holds the directory's offset from the start of the input. The directory lies
  // before the trailer, so the trailer's own position is given as the reference.
  const size_t directory = layout.Read(trailer, 4);
  layout.SizeFieldOf(trailer, 4, trailer);
  layout.Boundary(trailer);
  layout.Boundary(directory);
  layout.Signature(directory + offsetof(DirectoryHeader, signature), 2);
  layout.SizeFieldOf(directory + offsetof(DirectoryHeader, headerSize), 2, sizeof(DirectoryHeader));
  layout.CountField(directory + offsetof(DirectoryHeader, entryCount), 2);
  layout.ValueField(directory + offsetof(DirectoryHeader, totalSize), 4);
  size_t at = directory + sizeof(DirectoryHeader);
  const size_t count = layout.Read(directory + offsetof(DirectoryHeader, entryCount), 2);
  for (size_t i = 0; i < count && at + sizeof(EntryHeader) <= trailer; ++i) {
    layout.Boundary(at);
    layout.Signature(at + offsetof(EntryHeader, signature), 2);
    const size_t nameStart = at + sizeof(EntryHeader);
    // The name length shares its field with flags, so it is masked here, and the mask is passed on
    // with the size field below.
    const size_t nameLength = layout.Read(at + offsetof(EntryHeader, nameLengthAndFlags), 2) & archive::kNameLengthMask;
    const size_t dataSize = layout.Read(at + offsetof(EntryHeader, dataSize), 4);
    layout.SizeField(at + offsetof(EntryHeader, nameLengthAndFlags), 2, nameStart, false, archive::kNameLengthMask);
    layout.ValueField(at + offsetof(EntryHeader, creationTime), 8);
    layout.ValueField(at + offsetof(EntryHeader, lastWriteTime), 8);
    layout.SizeField(at + offsetof(EntryHeader, dataSize), 4, nameStart + nameLength);
    layout.Boundary(nameStart);
    layout.Boundary(nameStart + nameLength);
    at = nameStart + nameLength + dataSize;
    layout.Boundary(at);
  }
}

}  // namespace

Sample DescribePackage(const std::string& name, const Bytes& bytes) {
  SampleLayout layout(name, bytes);
  // Without this test the subtraction below would wrap around for a tiny input; such an input
  // comes back with no marks.
  if (layout.Size() < archive::kTrailerSize) return layout.Take();
  DescribePackageAt(layout, layout.Size() - archive::kTrailerSize);
  return layout.Take();
}

Sample DescribeSignedPackage(const std::string& name, const Bytes& bytes) {
  using namespace signing;
  SampleLayout layout(name, bytes);
  if (layout.Size() < archive::kTrailerSize) return layout.Take();
  const auto readAt = [&bytes](uint64_t offset, void* buffer, uint32_t size) {
    // Subtracting after the offset test avoids an overflow that offset + size could have. At
    // offset 90 of 100 bytes, a read of 20 fails because only 10 remain.
    if (offset > bytes.size() || bytes.size() - offset < size) return false;
    std::memcpy(buffer, bytes.data() + offset, size);
    return true;
  };
  // The trailer need not be at the end of a signed file, so its position is looked up instead of
  // computed from the size.
  const auto trailer = static_cast<size_t>(TrailerPosition(readAt, bytes.size()));
  DescribePackageAt(layout, trailer);
  layout.Boundary(trailer + archive::kTrailerSize);  // where padding, if any, begins
  // The PE headers as far as the security entry, the entry, and the table's first certificate.
  const size_t pe = layout.Read(kPeOffsetField, 4);
  const size_t optional = pe + 4 + kCoffHeaderSize;
  // The directory entries follow the 4-byte count. In PE32, with the PE signature at 128, the
  // optional header starts at 152, and the security entry lies 92 + 4 + 4 * 8 = 128 bytes into it,
  // at 280.
  const size_t entry = optional + kPe32DirectoryCountField + 4 + kSecurityEntry * kDirectoryEntrySize;
  // Unlike the other directory entries, the security entry holds a file offset, so it can be used
  // as a position directly.
  const size_t table = layout.Read(entry, 4);
  layout.SizeFieldOf(kPeOffsetField, 4, layout.Size());
  layout.Signature(pe, 4);
  layout.SizeFieldOf(pe + 4 + kOptionalHeaderSizeField, 2, layout.Read(pe + 4 + kOptionalHeaderSizeField, 2));
  layout.Signature(optional, 2);
  layout.CountField(optional + kPe32DirectoryCountField, 4);
  layout.SizeFieldOf(entry, 4, layout.Size());
  layout.SizeField(entry + 4, 4, table);
  layout.Boundary(table);
  // A certificate's length includes its own header, so it is measured from the start of the table.
  layout.SizeField(table, 4, table);
  layout.Signature(table + 4, 2);
  layout.Signature(table + 6, 2);
  layout.Boundary(table + kCertificateHeaderSize);
  return layout.Take();
}
