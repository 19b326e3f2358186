// The second byte's range depends on the lead byte (E0, ED, F0 and F4 narrow it), which is what
// keeps overlong forms, surrogates and characters past U+10FFFF out.
#include "utf8.h"

namespace mkupdate {

// The caller keeps at below text.size(), since the lead byte is read without a bounds check. Each
// call moves at by one byte or more, so a loop over ill-formed text still ends.
int32_t NextCodePoint(const std::string& text, size_t& at) {
  const auto byte = [&text](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(at++);
  if (lead < 0x80) return lead;
  size_t trail = 0;
  uint32_t c = 0;
  uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail = 1, c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail = 2, c = lead & 0x0F;
    // E0 9F BF would give U+07FF, which fits in two bytes.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail = 3, c = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  for (size_t i = 0; i < trail; ++i) {
    // The byte that does not fit is not consumed, so the next call takes it as a lead byte.
    if (at >= text.size() || byte(at) < low || byte(at) > high) return -1;
    // E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    c = (c << 6) | (byte(at++) & 0x3F);
    // The narrowed range holds for the second byte alone.
    low = 0x80, high = 0xBF;
  }
  return static_cast<int32_t>(c);
}

void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void AppendUtf16(std::u16string& out, uint32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
    return;
  }
  // U+1F600 leaves 0xF600, whose upper bits 0x3D give D83D and whose low ten bits 0x200 give DE00.
  c -= 0x10000;
  out += static_cast<char16_t>(0xD800 | (c >> 10));
  out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
}

}  // namespace mkupdate
