#include "tests/e2e/update_executable.h"

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "package/certificate_table.h"
#include "package/container_format.h"
#include "package/xpkd.h"
#include "script/script_format.h"
#include "tests/support/temp_folder.h"

namespace {

template <typename T>
bool ReadAt(const Bytes& bytes, size_t offset, T& value) {
  // Comparing by subtraction keeps offset + sizeof value from wrapping, and the first test keeps
  // the subtraction from going below zero. With 10 bytes, offset 8 and a 4-byte value, 2 < 4 fails
  // and value stays as it was.
  if (offset > bytes.size() || bytes.size() - offset < sizeof value) return false;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return true;
}

template <typename T>
void Append(Bytes& out, const T& value) {
  const auto* first = reinterpret_cast<const unsigned char*>(&value);
  out.insert(out.end(), first, first + sizeof value);
}

bool Decode(const Bytes& container, Bytes& decoded) {
  container::Header header;
  if (!ReadAt(container, 0, header) || header.magic != container::kMagic ||
      container.size() != container::kHeaderSize + header.compressedSize) {
    return false;
  }
  decoded.assign(header.uncompressedSize, 0);
  uLongf size = header.uncompressedSize;
  return uncompress(decoded.data(), &size, container.data() + container::kHeaderSize, header.compressedSize) == Z_OK &&
         size == header.uncompressedSize;
}

// Offsets in the script header of the six text lengths, in text order.
constexpr size_t kTextLengthOffsets[] = {14, 16, 18, 32, 34, 36};

uint16_t TextLength(const Bytes& script, int text) {
  // Stays 0 when the script is too short to hold the field, since ReadAt leaves it alone on
  // failure.
  uint16_t length = 0;
  ReadAt(script, kTextLengthOffsets[text], length);
  return length;
}

// A block container of the bytes, zlib at level 9 as mkupdate packs.
Bytes Encode(const Bytes& bytes) {
  // compressBound gives the worst case; compress2 then sets size to the real length, to which the
  // stream is cut before its size goes into the header.
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  Bytes stream(size);
  compress2(stream.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()), 9);
  stream.resize(size);
  Bytes container;
  Append(container, container::Header{container::kMagic, static_cast<uint32_t>(bytes.size()),
                                      static_cast<uint32_t>(stream.size())});
  container.insert(container.end(), stream.begin(), stream.end());
  return container;
}

}  // namespace

bool UpdateExecutable::Load(const std::string& path, std::string& error) {
  const Bytes file = ReadFileBytes(path);
  if (file.size() < archive::kTrailerSize) {
    error = "no package offset";
    return false;
  }
  const auto readAt = [&file](uint64_t offset, void* buffer, uint32_t size) {
    if (offset > file.size() || file.size() - offset < size) return false;
    std::memcpy(buffer, file.data() + offset, size);
    return true;
  };
  const uint64_t trailer = signing::TrailerPosition(readAt, file.size());
  uint32_t packageOffset = 0;
  ReadAt(file, trailer, packageOffset);
  archive::DirectoryHeader directory;
  if (!ReadAt(file, packageOffset, directory) || directory.signature != archive::kDirectorySignature ||
      directory.headerSize != sizeof directory) {
    error = "no package directory at the offset";
    return false;
  }
  // The stub ends exactly where the package begins, so its size doubles as the package offset in
  // PackageOffset and Save.
  m_stub.assign(file.begin(), file.begin() + packageOffset);
  m_entries.clear();
  size_t offset = packageOffset + sizeof directory;
  for (uint16_t i = 0; i < directory.entryCount; ++i) {
    Entry entry;
    if (!ReadAt(file, offset, entry.header) || entry.header.signature != archive::kEntrySignature) {
      error = "entry " + std::to_string(i + 1) + " has no entry header";
      return false;
    }
    offset += sizeof entry.header;
    const size_t nameLength = entry.header.nameLengthAndFlags & archive::kNameLengthMask;
    // The entry header was read in full, so offset is at most file.size() and the subtraction
    // cannot wrap.
    if (file.size() - offset < nameLength + entry.header.dataSize) {
      error = "entry " + std::to_string(i + 1) + " runs past the end";
      return false;
    }
    entry.name.assign(file.begin() + offset, file.begin() + offset + nameLength);
    offset += nameLength;
    entry.data.assign(file.begin() + offset, file.begin() + offset + entry.header.dataSize);
    offset += entry.header.dataSize;
    if ((entry.header.nameLengthAndFlags & archive::kStoredFlag) != 0) {
      entry.decoded = entry.data;
    } else if (!Decode(entry.data, entry.decoded)) {
      error = "entry " + std::to_string(i + 1) + " is no block container";
      return false;
    }
    m_entries.push_back(std::move(entry));
  }
  // mkupdate pads with zeros to a multiple of 8 bytes, and nothing else lies there.
  if (offset > trailer || trailer - offset >= signing::kTableAlignment ||
      !std::all_of(file.begin() + offset, file.begin() + trailer, [](unsigned char b) { return b == 0; })) {
    // An offset past the trailer also ends here. It is tested first, as the unsigned difference
    // would wrap and the range for all_of would be reversed.
    error = "bytes other than mkupdate's padding between the last entry and the package offset";
    return false;
  }
  return true;
}

bool UpdateExecutable::Save(const std::string& path) const {
  Bytes out = m_stub;
  archive::DirectoryHeader directory = {archive::kDirectorySignature, sizeof directory,
                                        static_cast<uint16_t>(m_entries.size()), 0};
  // The total counts decoded bytes, not the packed sizes that the entry headers carry.
  for (const Entry& entry : m_entries) directory.totalSize += static_cast<uint32_t>(entry.decoded.size());
  Append(out, directory);
  for (const Entry& entry : m_entries) {
    // An edited entry is packed again the way it was: stored, or as a block container.
    archive::EntryHeader header = entry.header;
    const bool stored = (header.nameLengthAndFlags & archive::kStoredFlag) != 0;
    // Unedited entries reuse their stored bytes instead of being compressed again, so the result
    // does not depend on zlib producing the same stream twice.
    const Bytes data = !entry.edited ? entry.data : stored ? entry.decoded : Encode(entry.decoded);
    header.dataSize = static_cast<uint32_t>(data.size());
    Append(out, header);
    out.insert(out.end(), entry.name.begin(), entry.name.end());
    out.insert(out.end(), data.begin(), data.end());
  }
  // Padded as mkupdate pads, so that signing would insert nothing.
  while ((out.size() + archive::kTrailerSize) % signing::kTableAlignment != 0) out.push_back(0);
  // With 1001 bytes before the padding, three zeros bring the size to 1004, and these 4 bytes end
  // the file at 1008, a multiple of 8.
  Append(out, static_cast<uint32_t>(m_stub.size()));
  return WriteFileBytes(path, out);
}

Bytes UpdateExecutable::Script() const {
  Bytes script;
  for (const Entry& entry : m_entries) script.insert(script.end(), entry.decoded.begin(), entry.decoded.end());
  return script;
}

bool UpdateExecutable::SetText(ScriptText text, const std::string& value) {
  if (m_entries.empty() || m_entries[0].decoded.size() < sizeof(script::Header)) return false;
  Bytes& first = m_entries[0].decoded;
  size_t start = sizeof(script::Header);
  size_t end = start;
  // end runs over all six texts while start stops at the chosen one. For lengths 5, 3 and 4 and
  // text 2, start is 8 bytes past the header.
  for (int i = 0; i < 6; ++i) {
    end += TextLength(first, i);
    if (i < static_cast<int>(text)) start = end;
  }
  if (end > first.size()) return false;
  const size_t index = static_cast<size_t>(text);
  const size_t oldLength = TextLength(first, static_cast<int>(index));
  first.erase(first.begin() + start, first.begin() + start + oldLength);
  first.insert(first.begin() + start, value.begin(), value.end());
  // The length field has 16 bits, so value may be at most 65535 bytes long.
  const auto newLength = static_cast<uint16_t>(value.size());
  // The length fields lie in the header, before every text, so the erase and insert above did not
  // move them.
  std::memcpy(first.data() + kTextLengthOffsets[index], &newLength, sizeof newLength);
  m_entries[0].edited = true;
  return true;
}

std::vector<UpdateExecutable::FileRecord> UpdateExecutable::FileRecords() const {
  std::vector<FileRecord> records;
  // Parsed from the joined script because a record may begin in one entry and end in another.
  const Bytes script = Script();
  script::Header header;
  if (!ReadAt(script, 0, header)) return records;
  size_t offset = sizeof header;
  for (int i = 0; i < 6; ++i) offset += TextLength(script, i);
  for (uint16_t i = 0; i < header.fileRecordCount; ++i) {
    script::FileRecordHeader record;
    // A record cut off in its header or name ends the list, and those before it are still
    // returned. Data running past the end is not checked here; the next ReadAt then fails.
    if (!ReadAt(script, offset, record) || script.size() - offset - sizeof record < record.nameLength) break;
    const auto name = script.begin() + offset + sizeof record;
    records.push_back({std::string(name, name + record.nameLength), record.operation, offset});
    offset += sizeof record + record.nameLength + record.dataSize;
  }
  return records;
}

bool UpdateExecutable::SetFileOperation(const std::string& recordName, uint8_t operation) {
  for (const FileRecord& record : FileRecords()) {
    if (record.name != recordName) continue;
    size_t entry = 0;
    size_t position = 0;
    // Only this one byte is located, since the rest of the record header may lie in the next
    // entry. Of several records with the same name, the first is changed.
    if (!Locate(record.scriptOffset + offsetof(script::FileRecordHeader, operation), entry, position)) return false;
    m_entries[entry].decoded[position] = operation;
    m_entries[entry].edited = true;
    return true;
  }
  return false;
}

void UpdateExecutable::CutScript(size_t byteCount) {
  size_t kept = 0;
  for (size_t i = 0; i < m_entries.size(); ++i) {
    Entry& entry = m_entries[i];
    // With entries of 100 bytes and byteCount 150, the second is cut to 50 and the third dropped.
    // At 100 the first stays unedited and the rest go; a count beyond the script changes nothing.
    if (kept + entry.decoded.size() >= byteCount) {
      if (kept + entry.decoded.size() > byteCount) {
        entry.decoded.resize(byteCount - kept);
        entry.edited = true;
      }
      m_entries.resize(i + 1);
      return;
    }
    kept += entry.decoded.size();
  }
}

bool UpdateExecutable::SetNoRecordsAndAnyPatchLevel() {
  if (m_entries.empty() || m_entries[0].decoded.size() < sizeof(script::Header)) return false;
  Bytes& first = m_entries[0].decoded;
  const uint32_t unchecked = 0;
  const uint16_t none = 0;
  std::memcpy(first.data() + offsetof(script::Header, requiredPatchLevel), &unchecked, sizeof unchecked);
  std::memcpy(first.data() + offsetof(script::Header, fileRecordCount), &none, sizeof none);
  std::memcpy(first.data() + offsetof(script::Header, registryRecordCount), &none, sizeof none);
  m_entries[0].edited = true;
  return true;
}

void UpdateExecutable::SetFirstEntryContainer(const Bytes& container) {
  Entry& first = m_entries.front();
  first.header.nameLengthAndFlags &= ~archive::kStoredFlag;
  first.data = container;
  first.edited = false;
}

bool UpdateExecutable::Locate(size_t offset, size_t& entry, size_t& position) const {
  for (entry = 0; entry < m_entries.size(); ++entry) {
    // Offset 150 in entries of 100 bytes becomes entry 1, position 50. Empty entries are passed
    // over, and an offset at or past the script's end gives false.
    if (offset < m_entries[entry].decoded.size()) {
      position = offset;
      return true;
    }
    offset -= m_entries[entry].decoded.size();
  }
  return false;
}

size_t NoticedDamageInFirstCompressedEntry(const UpdateExecutable& executable, const Bytes& file) {
  size_t offset = executable.PackageOffset() + sizeof(archive::DirectoryHeader);
  for (const UpdateExecutable::Entry& entry : executable.Entries()) {
    offset += sizeof entry.header + entry.name.size();
    if ((entry.header.nameLengthAndFlags & archive::kStoredFlag) != 0) {
      offset += entry.data.size();
      continue;
    }
    if (offset > file.size() || file.size() - offset < entry.data.size()) return 0;
    // The updater's own decoder says whether it notices.
    Bytes damaged(file.begin() + offset, file.begin() + offset + entry.data.size());
    const auto size = static_cast<DWORD>(damaged.size());
    for (size_t at = container::kHeaderSize + (size - container::kHeaderSize) / 2; at < size; ++at) {
      damaged[at] ^= 0xFF;
      void* decoded = nullptr;
      DWORD decodedSize = 0;
      const bool noticed = XPKD_MemoryDecode(damaged.data(), size, &decoded, &decodedSize, nullptr, 0) != 0;
      XPKD_Free(decoded);
      damaged[at] ^= 0xFF;
      if (noticed) return offset + at;
    }
    return 0;
  }
  return 0;
}
