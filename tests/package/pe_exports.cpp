#include "tests/package/pe_exports.h"

#include <cstring>

#include "tests/support/temp_folder.h"

namespace {

class PeImage {
 public:
  explicit PeImage(std::vector<unsigned char> bytes) : m_bytes(std::move(bytes)) {}

  template <typename T>
  bool Read(size_t offset, T& value) const {
    if (offset > m_bytes.size() || m_bytes.size() - offset < sizeof value) return false;
    std::memcpy(&value, m_bytes.data() + offset, sizeof value);
    return true;
  }
  bool ReadString(size_t offset, std::string& text) const {
    if (offset >= m_bytes.size()) return false;
    const auto* begin = reinterpret_cast<const char*>(m_bytes.data() + offset);
    text.assign(begin, strnlen(begin, m_bytes.size() - offset));
    return true;
  }
  // File offset of a relative virtual address, through the section table.
  bool ToOffset(DWORD rva, size_t& offset) const {
    for (const auto& section : m_sections) {
      if (rva >= section.VirtualAddress && rva - section.VirtualAddress < section.SizeOfRawData) {
        offset = section.PointerToRawData + (rva - section.VirtualAddress);
        return true;
      }
    }
    return false;
  }
  bool LoadHeaders(IMAGE_NT_HEADERS32& nt) {
    IMAGE_DOS_HEADER dos;
    if (!Read(0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE) return false;
    if (!Read(dos.e_lfanew, nt) || nt.Signature != IMAGE_NT_SIGNATURE) return false;
    if (nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC) return false;
    const size_t sections =
        dos.e_lfanew + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) + nt.FileHeader.SizeOfOptionalHeader;
    m_sections.resize(nt.FileHeader.NumberOfSections);
    for (size_t i = 0; i < m_sections.size(); ++i) {
      if (!Read(sections + i * sizeof(IMAGE_SECTION_HEADER), m_sections[i])) return false;
    }
    return true;
  }

 private:
  std::vector<unsigned char> m_bytes;
  std::vector<IMAGE_SECTION_HEADER> m_sections;
};

}  // namespace

ExportTable ReadExportTable(const std::string& path) {
  ExportTable table;
  PeImage image(ReadFileBytes(path));
  IMAGE_NT_HEADERS32 nt;
  if (!image.LoadHeaders(nt)) return table;
  const IMAGE_DATA_DIRECTORY& entry = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  IMAGE_EXPORT_DIRECTORY directory;
  size_t offset = 0;
  if (entry.VirtualAddress == 0 || !image.ToOffset(entry.VirtualAddress, offset) || !image.Read(offset, directory)) {
    return table;
  }
  table.ordinalBase = directory.Base;
  table.functionCount = directory.NumberOfFunctions;
  size_t names = 0;
  size_t ordinals = 0;
  if (!image.ToOffset(directory.AddressOfNames, names) || !image.ToOffset(directory.AddressOfNameOrdinals, ordinals)) {
    return table;
  }
  for (DWORD i = 0; i < directory.NumberOfNames; ++i) {
    DWORD nameRva = 0;
    WORD index = 0;
    size_t nameOffset = 0;
    std::string name;
    if (!image.Read(names + 4 * i, nameRva) || !image.Read(ordinals + 2 * i, index) ||
        !image.ToOffset(nameRva, nameOffset) || !image.ReadString(nameOffset, name)) {
      return table;
    }
    // The ordinal table holds indexes counted from 0: base 1 and index 3 give ordinal 4.
    table.names.emplace_back(name, directory.Base + index);
  }
  table.valid = true;
  return table;
}
