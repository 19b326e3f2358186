// The refused characters are Unicode's controls (Cc), its format characters (Cf) and its line
// and paragraph separators, listed here from the Unicode Character Database, with the names of
// those a publisher's text is likely to meet.
#include "identity_text.h"

#include <cstdio>

#include "utf8.h"

namespace mkupdate {
namespace {

// Both ends belong to the range, so a single character has first equal to last. kind completes the
// message of CheckIdentityText.
struct Range {
  uint32_t first, last;
  const char* kind;
};

constexpr const char* kControl = "a control character";
constexpr const char* kFormat = "an invisible format character";

// Searched from start to end, so the order is for the reader only; the ranges do not overlap.
constexpr Range kRefused[] = {
    {0x0000, 0x001F, kControl},  {0x007F, 0x009F, kControl},  {0x00AD, 0x00AD, kFormat},
    {0x0600, 0x0605, kFormat},   {0x061C, 0x061C, kFormat},   {0x06DD, 0x06DD, kFormat},
    {0x070F, 0x070F, kFormat},   {0x0890, 0x0891, kFormat},   {0x08E2, 0x08E2, kFormat},
    {0x180E, 0x180E, kFormat},   {0x200B, 0x200F, kFormat},   {0x2028, 0x2029, "a line or paragraph separator"},
    {0x202A, 0x202E, kFormat},   {0x2060, 0x2064, kFormat},   {0x2066, 0x206F, kFormat},
    {0xFEFF, 0xFEFF, kFormat},   {0xFFF9, 0xFFFB, kFormat},   {0x110BD, 0x110BD, kFormat},
    {0x110CD, 0x110CD, kFormat}, {0x13430, 0x1343F, kFormat}, {0x1BCA0, 0x1BCA3, kFormat},
    {0x1D173, 0x1D17A, kFormat}, {0xE0001, 0xE0001, kFormat}, {0xE0020, 0xE007F, kFormat},
};

struct Name {
  uint32_t codePoint;
  const char* name;
};

// Serves the message alone: a refused character without an entry, such as U+2061, is reported by
// its code and kind.
constexpr Name kNames[] = {
    {0x00AD, "SOFT HYPHEN"},
    {0x061C, "ARABIC LETTER MARK"},
    {0x200B, "ZERO WIDTH SPACE"},
    {0x200C, "ZERO WIDTH NON-JOINER"},
    {0x200D, "ZERO WIDTH JOINER"},
    {0x200E, "LEFT-TO-RIGHT MARK"},
    {0x200F, "RIGHT-TO-LEFT MARK"},
    {0x2028, "LINE SEPARATOR"},
    {0x2029, "PARAGRAPH SEPARATOR"},
    {0x202A, "LEFT-TO-RIGHT EMBEDDING"},
    {0x202B, "RIGHT-TO-LEFT EMBEDDING"},
    {0x202C, "POP DIRECTIONAL FORMATTING"},
    {0x202D, "LEFT-TO-RIGHT OVERRIDE"},
    {0x202E, "RIGHT-TO-LEFT OVERRIDE"},
    {0x2060, "WORD JOINER"},
    {0x2066, "LEFT-TO-RIGHT ISOLATE"},
    {0x2067, "RIGHT-TO-LEFT ISOLATE"},
    {0x2068, "FIRST STRONG ISOLATE"},
    {0x2069, "POP DIRECTIONAL ISOLATE"},
    {0xFEFF, "ZERO WIDTH NO-BREAK SPACE"},
};

// Returns the words for why a character is refused, or nullptr when it may stand.
const char* RefusedKind(uint32_t c) {
  for (const Range& range : kRefused) {
    if (c >= range.first && c <= range.last) return range.kind;
  }
  // Noncharacters: U+FDD0 to U+FDEF and the last two of every plane.
  if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE) return "a noncharacter";
  return nullptr;
}

}  // namespace

// Reports the first character that is malformed or refused and looks no further; key names the
// setting in the message. Empty text passes.
Status CheckIdentityText(const std::string& key, const std::string& text) {
  size_t at = 0;
  // index counts characters from 1 for the message, while at is the byte offset that NextCodePoint
  // moves on; the two part after the first character of several bytes.
  for (size_t index = 1; at < text.size(); ++index) {
    const int32_t c = NextCodePoint(text, at);
    if (c < 0) return Status::Fail(key + " is not valid UTF-8 at character " + std::to_string(index));
    const char* kind = RefusedKind(static_cast<uint32_t>(c));
    if (kind == nullptr) continue;
    char code[16];
    // Pads to four digits but does not cut longer codes: U+00AD, U+E0001.
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    std::string named;
    for (const Name& name : kNames) {
      if (name.codePoint == static_cast<uint32_t>(c)) named = std::string(" (") + name.name + ")";
    }
    return Status::Fail(
        key + " holds " + code + named + " at character " + std::to_string(index) + ", " + kind +
        " that can make Explorer show the text as another one; only visible characters and spaces are taken");
  }
  return Status();
}

}  // namespace mkupdate
