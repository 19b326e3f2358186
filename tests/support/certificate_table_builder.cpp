#include "tests/support/certificate_table_builder.h"

#include <cstring>

namespace {

// PE format numbers (PE32), written out here rather than taken from the updater's header.
constexpr size_t kPeOffsetField = 0x3C;
constexpr size_t kOptionalHeader = 4 + 20;     // behind "PE\0\0" and the COFF header
constexpr size_t kDirectoryCount = 92;         // NumberOfRvaAndSizes, in the optional header
constexpr size_t kSecurityEntry = 96 + 4 * 8;  // data directory 4
constexpr uint16_t kOptionalHeaderSize = 224;

void Put16(Bytes& bytes, size_t at, uint16_t value) { std::memcpy(bytes.data() + at, &value, sizeof value); }
void Put32(Bytes& bytes, size_t at, uint32_t value) { std::memcpy(bytes.data() + at, &value, sizeof value); }
uint32_t Get32(const Bytes& bytes, size_t at) {
  uint32_t value = 0;
  if (at + sizeof value <= bytes.size()) std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

}  // namespace

Bytes MinimalPe(size_t size) {
  Bytes pe(size < 512 ? 512 : size, 0);
  pe[0] = 'M';
  pe[1] = 'Z';
  const uint32_t header = 0x80;
  Put32(pe, kPeOffsetField, header);
  std::memcpy(pe.data() + header, "PE\0\0", 4);
  Put16(pe, header + 4, 0x014C);  // i386
  Put16(pe, header + 4 + 16, kOptionalHeaderSize);
  Put16(pe, header + 4 + 18, 0x0102);           // executable, 32-bit
  Put16(pe, header + kOptionalHeader, 0x010B);  // PE32
  Put32(pe, header + kOptionalHeader + kDirectoryCount, 16);
  return pe;
}

size_t SecurityEntryOffset(const Bytes& executable) {
  if (executable.size() < 0x40 || executable[0] != 'M' || executable[1] != 'Z') return 0;
  const size_t entry = Get32(executable, kPeOffsetField) + kOptionalHeader + kSecurityEntry;
  return entry + 8 <= executable.size() ? entry : 0;
}

void SetSecurityEntry(Bytes& executable, uint32_t offset, uint32_t size) {
  const size_t entry = SecurityEntryOffset(executable);
  if (entry == 0) return;
  Put32(executable, entry, offset);
  Put32(executable, entry + 4, size);
}

uint32_t AppendCertificateTable(Bytes& executable, uint32_t padding, size_t contentSize) {
  executable.insert(executable.end(), padding, 0);
  const auto offset = static_cast<uint32_t>(executable.size());
  const size_t length = 8 + contentSize;
  const size_t aligned = (length + 7) / 8 * 8;
  Bytes table(aligned, 0);
  Put32(table, 0, static_cast<uint32_t>(length));
  Put16(table, 4, 0x0200);
  Put16(table, 6, 0x0002);
  // DER of a SEQUENCE, then bytes that are not zero, as a signature's are; its last bytes are 0.
  table[8] = 0x30;
  table[9] = 0x82;
  for (size_t i = 10; i + 4 < length; ++i) table[i] = static_cast<unsigned char>(0x41 + i % 23);
  executable.insert(executable.end(), table.begin(), table.end());
  SetSecurityEntry(executable, offset, static_cast<uint32_t>(aligned));
  return offset;
}
