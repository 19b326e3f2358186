// Name checks: Windows refuses control characters, <>:"/\|?*, names ending in a space or dot
// and the names Windows keeps for devices (CON, NUL, COM1, CONIN$...), also with an extension.
#include "windows_names.h"

#include <array>
#include <string_view>

#include "code_page.h"
#include "common/reserved_names.h"
#include "upper_case_table.h"
#include "utf8.h"

namespace mkupdate {
namespace {

// The updater reads names in UTF-16, through the same list. Every device's name begins with one
// of these letters: other names, nearly all, need no conversion to be looked up.
const char* DeviceName(std::string_view part) {
  if (part.empty() || std::string_view("CPANLcpanl").find(part.front()) == std::string_view::npos) return nullptr;
  const std::string text(part);
  std::u16string wide;
  for (size_t at = 0; at < text.size();) {
    int32_t c = NextCodePoint(text, at);
    if (c < 0) return nullptr;  // not UTF-8: refused with its reason by the code page's conversion
    AppendUtf16(wide, static_cast<uint32_t>(c));
  }
  return reserved_names::DeviceNameOf(wide.data(), wide.size());
}

Status CheckComponent(std::string_view part, const std::string& whole) {
  auto fail = [&whole](const std::string& why) { return Status::Fail("file name '" + whole + "' " + why); };
  if (part.empty()) return fail("has an empty folder name");
  for (unsigned char c : part) {
    if (c < 0x20) return fail("holds a control character, which Windows does not allow");
    if (std::string_view("<>:\"\\|?*").find(static_cast<char>(c)) != std::string_view::npos) {
      return fail(std::string("holds '") + static_cast<char>(c) + "', which Windows does not allow");
    }
  }
  if (part.back() == ' ' || part.back() == '.') {
    return fail("has a part that ends in a space or a dot, which Windows does not allow");
  }
  const char* device = DeviceName(part);
  if (device != nullptr) {
    return fail("uses the device name " + std::string(device) +
                ", which Windows keeps for a device in every folder and with any extension");
  }
  return Status();
}

}  // namespace

Status CheckWindowsName(const std::string& relativePath) {
  if (relativePath.empty()) return Status::Fail("empty file name");
  if (relativePath.front() == '/') return Status::Fail("file name '" + relativePath + "' is not relative");
  const std::string_view path(relativePath);
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    Status status = CheckComponent(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start),
                                   relativePath);
    if (!status.ok()) return status;
    if (slash == std::string::npos) return Status();
    start = slash + 1;
  }
}

Status ScriptName(const std::string& relativePath, int codePage, std::string& out) {
  Status status = CheckWindowsName(relativePath);
  if (!status.ok()) return status;
  out.clear();
  size_t start = 0;
  while (true) {
    size_t slash = relativePath.find('/', start);
    std::string part = relativePath.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    std::string converted;
    status = ToCodePage(part, codePage, converted);
    if (!status.ok()) return Status::Fail("file name '" + relativePath + "': " + status.message());
    out += converted;
    if (slash == std::string::npos) break;
    out += '\\';
    start = slash + 1;
  }
  if (out.size() > kMaxNameBytes) {
    return Status::Fail("file name '" + relativePath + "' has " + std::to_string(out.size()) + " bytes in code page " +
                        std::to_string(codePage) + "; at most " + std::to_string(kMaxNameBytes) + " are allowed");
  }
  return Status();
}

std::string FoldCase(const std::string& relativePath) {
  // NTFS compares names through its upcase table: each UTF-16 unit of the name replaced by its
  // simple uppercase mapping. Characters beyond the BMP are surrogate pairs there and stay as
  // they are.
  // Most names are ASCII, whose upper case is ASCII: one unit in, one out, from a table of the
  // table's own mappings, as names are folded by the ten thousand.
  static const std::array<char, 0x80> kAsciiUpper = [] {
    std::array<char, 0x80> upper{};
    for (uint16_t unit = 0; unit < 0x80; ++unit) {
      const uint16_t mapped = UpperCaseOf(unit);
      upper[unit] = static_cast<char>(mapped < 0x80 ? mapped : 0);
    }
    return upper;
  }();
  std::string out;
  out.reserve(relativePath.size());
  for (size_t at = 0; at < relativePath.size();) {
    const auto byte = static_cast<unsigned char>(relativePath[at]);
    if (byte < 0x80 && (kAsciiUpper[byte] != 0 || byte == 0)) {
      out += kAsciiUpper[byte];
      ++at;
      continue;
    }
    const size_t start = at;
    int32_t c = NextCodePoint(relativePath, at);
    if (c < 0) {
      out.append(relativePath, start, at - start);
      continue;
    }
    AppendUtf8(out, c <= 0xFFFF ? UpperCaseOf(static_cast<uint16_t>(c)) : static_cast<uint32_t>(c));
  }
  return out;
}

}  // namespace mkupdate
