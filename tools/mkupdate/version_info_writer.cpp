/*
 * Builds a version resource as nested byte blocks and parses the dotted version numbers that go
 * into it. VersionResource works from the inside out: each finished block is handed as a child to
 * the next Block call, because a block's length covers its children and is known only once they
 * are appended. No state is kept between calls.
 */
#include "version_info_writer.h"

namespace mkupdate {
namespace {

constexpr uint32_t kFixedSignature = 0xFEEF04BD;
constexpr uint32_t kFixedStructVersion = 0x00010000;
constexpr uint32_t kFixedFlagsMask = 0x3F;
constexpr uint32_t kOsNtWindows32 = 0x00040004;
constexpr uint32_t kFileTypeApp = 1;
constexpr uint16_t kTypeBinary = 0;
constexpr uint16_t kTypeText = 1;
// Language neutral, Unicode: the texts are shown whatever the player's language.
constexpr uint16_t kLanguage = 0x0000;
constexpr uint16_t kCodePageUnicode = 1200;
// kLanguage and kCodePageUnicode again, as hex digits: 0000 and 04b0 (1200). The three must change
// together, since the Translation value points to this table by that pair.
const char kTable[] = "000004b0";

std::u16string Utf16(const std::string& utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    const uint8_t lead = static_cast<uint8_t>(utf8[i]);
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The mask strips the length bits of the lead byte. For C3 A9 it is 0xFF >> 3 = 0x1F, which
    // leaves 3; the next byte then gives (3 << 6) | 0x29 = 0xE9.
    uint32_t point = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (int k = 1; k < length && i + k < utf8.size(); ++k) point = (point << 6) | (utf8[i + k] & 0x3F);
    i += length;
    if (point >= 0x10000) {
      point -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (point >> 10));
      out += static_cast<char16_t>(0xDC00 + (point & 0x3FF));
    } else {
      out += static_cast<char16_t>(point);
    }
  }
  return out;
}

void PutText(Bytes& out, const std::u16string& text) {
  for (char16_t c : text) PutLe16(out, static_cast<uint16_t>(c));
  PutLe16(out, 0);
}

void Align4(Bytes& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

// One block: its length, value length and type, its key, the value, then its children, each
// part starting on a 4-byte boundary of the resource.
Bytes Block(const std::string& key, uint16_t type, const Bytes& value, uint16_t valueLength,
            const std::vector<Bytes>& children) {
  Bytes out(6, 0);
  PutText(out, Utf16(key));
  Align4(out);
  PutBytes(out, value.data(), value.size());
  for (const Bytes& child : children) {
    // Padding goes in before a child, so it counts in this block's length but not in that of the
    // child before it.
    Align4(out);
    PutBytes(out, child.data(), child.size());
  }
  out[0] = static_cast<uint8_t>(out.size());
  out[1] = static_cast<uint8_t>(out.size() >> 8);
  out[2] = static_cast<uint8_t>(valueLength);
  out[3] = static_cast<uint8_t>(valueLength >> 8);
  out[4] = static_cast<uint8_t>(type);
  out[5] = static_cast<uint8_t>(type >> 8);
  return out;
}

uint32_t High(const VersionNumbers& v) { return (uint32_t{v[0]} << 16) | v[1]; }
uint32_t Low(const VersionNumbers& v) { return (uint32_t{v[2]} << 16) | v[3]; }

}  // namespace

bool ParseVersionNumbers(const std::string& text, VersionNumbers& numbers) {
  numbers = {};
  size_t part = 0;
  size_t i = 0;
  while (true) {
    // Every part must begin with a digit, so empty text, "1." and "1..2" fail here. A fifth part
    // fails too, before anything is stored past the end of the array.
    if (part == numbers.size() || i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      value = value * 10 + static_cast<uint32_t>(text[i] - '0');
      // Checking after each digit keeps value at 655359 or less, so a long run of digits cannot
      // wrap around.
      if (value > 0xFFFF) return false;
    }
    numbers[part++] = static_cast<uint16_t>(value);
    if (i == text.size()) return true;
    if (text[i++] != '.') return false;
  }
}

Bytes VersionResource(const VersionResourceContents& contents) {
  Bytes fixed;
  for (uint32_t field : {kFixedSignature, kFixedStructVersion, High(contents.fileVersion), Low(contents.fileVersion),
                         High(contents.productVersion), Low(contents.productVersion), kFixedFlagsMask, 0u,
                         kOsNtWindows32, kFileTypeApp, 0u, 0u, 0u}) {
    PutLe32(fixed, field);
  }
  std::vector<Bytes> strings;
  for (const auto& [name, value] : contents.strings) {
    const std::u16string text = Utf16(value);
    Bytes bytes;
    PutText(bytes, text);
    // A text's value length counts UTF-16 units with the terminator, so "Demo" gives 5; the binary
    // blocks below count bytes.
    strings.push_back(Block(name, kTypeText, bytes, static_cast<uint16_t>(text.size() + 1), {}));
  }
  const Bytes table = Block(kTable, kTypeText, {}, 0, strings);
  const Bytes stringFileInfo = Block("StringFileInfo", kTypeText, {}, 0, {table});
  Bytes translation;
  PutLe16(translation, kLanguage);
  PutLe16(translation, kCodePageUnicode);
  const Bytes var = Block("Translation", kTypeBinary, translation, static_cast<uint16_t>(translation.size()), {});
  const Bytes varFileInfo = Block("VarFileInfo", kTypeText, {}, 0, {var});
  return Block("VS_VERSION_INFO", kTypeBinary, fixed, static_cast<uint16_t>(fixed.size()),
               {stringFileInfo, varFileInfo});
}

}  // namespace mkupdate
