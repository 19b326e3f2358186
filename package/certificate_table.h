// Where the package offset trailer lies in a signed update executable. Signing appends a
// certificate table behind everything the file holds and records it in the PE's security
// entry; the trailer then sits in front of the table, with 0 to 7 zero bytes of alignment
// padding between them. Shared with the authoring tool; the reader is a callable
// bool(uint64_t offset, void* buffer, uint32_t size) that succeeds only for a full read.
#pragma once
#include <cstdint>

#include "package/archive_format.h"

namespace signing {

// PE layout, as far as the security entry of the data directories.
constexpr uint32_t kPeOffsetField = 0x3C;          // in the DOS header: file offset of "PE\0\0"
constexpr uint32_t kCoffHeaderSize = 20;           // behind the 4-byte signature
constexpr uint32_t kOptionalHeaderSizeField = 16;  // in the COFF header
constexpr uint32_t kChecksumField = 64;            // in the optional header; not in a signature's digest
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint32_t kPe32DirectoryCountField = 92;  // in the optional header
constexpr uint32_t kPe32PlusDirectoryCountField = 108;
constexpr uint32_t kSecurityEntry = 4;       // index of the certificate table in the data directories
constexpr uint32_t kDirectoryEntrySize = 8;  // file offset (not an RVA for this entry) and size

// A table entry begins with WIN_CERTIFICATE: length, revision, type, then the certificate.
constexpr uint32_t kCertificateHeaderSize = 8;
constexpr uint16_t kCertificateRevision = 0x0200;
constexpr uint16_t kCertificateTypePkcs7 = 0x0002;  // bCertificate is a PKCS#7 SignedData
// Signing tools align the table to this; the update executable is written to a multiple of it.
constexpr uint32_t kTableAlignment = 8;

struct CertificateTable {
  uint32_t offset = 0;  // file offset
  uint32_t size = 0;
};

inline uint32_t Le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }

// The security entry as the file gives it; false when the file is no PE image or has no such
// entry. The values are not checked here.
template <typename ReadAt>
bool ReadSecurityEntry(const ReadAt& readAt, CertificateTable& table) {
  uint8_t bytes[8];
  if (!readAt(0, bytes, 2) || bytes[0] != 'M' || bytes[1] != 'Z') return false;
  if (!readAt(kPeOffsetField, bytes, 4)) return false;
  const uint64_t pe = Le32(bytes);
  if (!readAt(pe, bytes, 4) || bytes[0] != 'P' || bytes[1] != 'E' || bytes[2] != 0 || bytes[3] != 0) return false;
  if (!readAt(pe + 4 + kOptionalHeaderSizeField, bytes, 2)) return false;
  const uint32_t optionalSize = Le16(bytes);
  const uint64_t optional = pe + 4 + kCoffHeaderSize;
  if (!readAt(optional, bytes, 2)) return false;
  const uint32_t magic = Le16(bytes);
  if (magic != kPe32Magic && magic != kPe32PlusMagic) return false;
  const uint32_t countField = magic == kPe32Magic ? kPe32DirectoryCountField : kPe32PlusDirectoryCountField;
  const uint32_t entryField = countField + 4 + kSecurityEntry * kDirectoryEntrySize;
  if (optionalSize < entryField + kDirectoryEntrySize) return false;
  if (!readAt(optional + countField, bytes, 4) || Le32(bytes) <= kSecurityEntry) return false;
  if (!readAt(optional + entryField, bytes, 8)) return false;
  table.offset = Le32(bytes);
  table.size = Le32(bytes + 4);
  return true;
}

// A table that can be taken for one: it holds at least one certificate header and ends the
// file exactly. Anything else (empty, outside the file, short of its end) is treated as absent.
inline bool EndsTheFile(const CertificateTable& table, uint64_t fileSize) {
  return table.size >= kCertificateHeaderSize && uint64_t(table.offset) + table.size == fileSize;
}

// Whether a package directory header lies at offset, wholly before the trailer at trailer.
template <typename ReadAt>
bool DirectoryBefore(const ReadAt& readAt, uint64_t offset, uint64_t trailer) {
  uint8_t header[sizeof(archive::DirectoryHeader)];
  return offset + sizeof header <= trailer && readAt(offset, header, sizeof header) &&
         Le16(header) == archive::kDirectorySignature && Le16(header + 2) == sizeof header;
}

// The trailer of a signed file: the 4 bytes in front of the table, or in front of 1 to 7 zero
// bytes of padding there. Each candidate, the unpadded first, counts only when the offset it
// holds points at a directory header that ends before it. 0 when none does.
template <typename ReadAt>
uint64_t SignedTrailerPosition(const ReadAt& readAt, const CertificateTable& table) {
  for (uint32_t padded = 0; padded < kTableAlignment; ++padded) {
    if (table.offset < archive::kTrailerSize + padded) return 0;
    const uint64_t trailer = uint64_t(table.offset) - padded - archive::kTrailerSize;
    // Padding is zeros: a non-zero byte in front of the table ends the search.
    uint8_t padding = 0;
    if (padded > 0 && (!readAt(uint64_t(table.offset) - padded, &padding, 1) || padding != 0)) return 0;
    uint8_t field[archive::kTrailerSize];
    if (readAt(trailer, field, sizeof field) && DirectoryBefore(readAt, Le32(field), trailer)) return trailer;
  }
  return 0;
}

// Where the package offset lies in a file of fileSize bytes (at least the trailer's):
// - no security entry, or a table that does not end the file exactly (empty, too small, outside
//   the file, short of its end): the table is absent, the offset is the file's last four bytes;
// - a table that ends the file: the trailer in front of it or of its padding, as above;
// - none there, but the last four bytes point at a directory: the table overlaps the package
//   (a damaged entry of an unsigned file) and is absent;
// - neither: the package in front of the table is damaged; the 4 bytes right in front of the
//   table are its offset, so that the damage is reported as in an unsigned file, not read out
//   of the signature.
template <typename ReadAt>
uint64_t TrailerPosition(const ReadAt& readAt, uint64_t fileSize) {
  const uint64_t last = fileSize - archive::kTrailerSize;
  CertificateTable table;
  if (!ReadSecurityEntry(readAt, table) || !EndsTheFile(table, fileSize) || table.offset < archive::kTrailerSize) {
    return last;
  }
  const uint64_t trailer = SignedTrailerPosition(readAt, table);
  if (trailer != 0) return trailer;
  uint8_t field[archive::kTrailerSize];
  if (readAt(last, field, sizeof field) && DirectoryBefore(readAt, Le32(field), last)) return last;
  return uint64_t(table.offset) - archive::kTrailerSize;
}

}  // namespace signing
