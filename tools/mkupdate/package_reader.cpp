// Package reading with the shared archive and container layouts, checked against the file's
// bounds at every step.
#include "package_reader.h"

#include <cstring>

#include "compression.h"
#include "package/archive_format.h"
#include "package/certificate_table.h"
#include "package/container_format.h"

namespace mkupdate {

uint64_t TrailerPosition(ByteView exe) {
  const auto readAt = [&exe](uint64_t offset, void* buffer, uint32_t size) {
    if (offset > exe.size || exe.size - offset < size) return false;
    std::memcpy(buffer, exe.data + offset, size);
    return true;
  };
  return signing::TrailerPosition(readAt, exe.size);
}

Status ReadPackage(ByteView exe, Package& package, const ScriptPieceFn& put) {
  package = Package();
  if (exe.size < archive::kTrailerSize + sizeof(archive::DirectoryHeader)) {
    return Status::Fail("file too short to carry a package");
  }
  package.trailer = TrailerPosition(exe);
  package.offset = GetLe32(exe.data + package.trailer);
  const size_t end = static_cast<size_t>(package.trailer);
  if (uint64_t(package.offset) + sizeof(archive::DirectoryHeader) > end) {
    return Status::Fail("package offset " + std::to_string(package.offset) + " lies outside the file");
  }
  const uint8_t* d = exe.data + package.offset;
  if (GetLe16(d) != archive::kDirectorySignature || GetLe16(d + 2) != sizeof(archive::DirectoryHeader)) {
    return Status::Fail("no package directory (AK) at offset " + std::to_string(package.offset));
  }
  size_t count = GetLe16(d + offsetof(archive::DirectoryHeader, entryCount));
  package.totalSize = GetLe32(d + offsetof(archive::DirectoryHeader, totalSize));
  size_t pos = package.offset + sizeof(archive::DirectoryHeader);
  for (size_t i = 0; i < count; ++i) {
    std::string where = "package entry " + std::to_string(i + 1);
    if (end - pos < sizeof(archive::EntryHeader)) return Status::Fail(where + " runs past the package");
    const uint8_t* h = exe.data + pos;
    if (GetLe16(h) != archive::kEntrySignature) return Status::Fail(where + " does not begin with FK");
    PackageEntry entry;
    uint16_t nameField = GetLe16(h + offsetof(archive::EntryHeader, nameLengthAndFlags));
    size_t nameLength = nameField & archive::kNameLengthMask;
    entry.stored = (nameField & archive::kStoredFlag) != 0;
    entry.creationTime = GetLe64(h + offsetof(archive::EntryHeader, creationTime));
    entry.lastWriteTime = GetLe64(h + offsetof(archive::EntryHeader, lastWriteTime));
    entry.dataSize = GetLe32(h + offsetof(archive::EntryHeader, dataSize));
    pos += sizeof(archive::EntryHeader);
    if (nameLength == 0) return Status::Fail(where + " has an empty name");
    if (end - pos < nameLength + uint64_t(entry.dataSize)) return Status::Fail(where + " runs past the package");
    entry.name.assign(reinterpret_cast<const char*>(exe.data + pos), nameLength);
    pos += nameLength;
    const uint8_t* data = exe.data + pos;
    pos += entry.dataSize;
    if (entry.stored) {
      entry.decodedSize = entry.dataSize;
      Status given = entry.dataSize == 0 ? Status() : put(data, entry.dataSize);
      if (!given.ok()) return given;
    } else {
      if (entry.dataSize < container::kHeaderSize || GetLe32(data) != container::kMagic) {
        return Status::Fail(where + " is not a block container");
      }
      entry.decodedSize = GetLe32(data + offsetof(container::Header, uncompressedSize));
      uint32_t packed = GetLe32(data + offsetof(container::Header, compressedSize));
      if (uint64_t(packed) + container::kHeaderSize != entry.dataSize) {
        return Status::Fail(where + ": container length differs from 12 + its compressed size");
      }
      Status given;  // a failure of put is put's own, not the entry's
      Status status = InflateZlib(data + container::kHeaderSize, packed, entry.decodedSize,
                                  [&put, &given](const uint8_t* piece, size_t size) {
                                    given = put(piece, size);
                                    return given;
                                  });
      if (!given.ok()) return given;
      if (!status.ok()) return Status::Fail(where + ": " + status.message());
    }
    package.entries.push_back(std::move(entry));
  }
  return Status();
}

Status ReadPackage(ByteView exe, Package& package) {
  Bytes script;
  Status status = ReadPackage(exe, package, [&script](const uint8_t* data, size_t size) {
    PutBytes(script, data, size);
    return Status();
  });
  package.script = std::move(script);
  return status;
}

}  // namespace mkupdate
