// iconv wrappers. Code page n is iconv's "CPn"; 65001 is UTF-8. No transliteration: a
// character without an exact counterpart is refused rather than silently replaced.
#include "code_page.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace mkupdate {
namespace {

std::string IconvName(int codePage) {
  return codePage == 65001 ? "UTF-8" : "CP" + std::to_string(codePage);
}

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using IconvHandle = std::unique_ptr<void, IconvCloser>;

IconvHandle Open(const std::string& to, const std::string& from) {
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  // iconv_open reports failure as -1, not null. Turning that into an empty handle lets callers
  // test it as a bool and keeps -1 away from iconv_close.
  if (cd == reinterpret_cast<iconv_t>(-1)) return IconvHandle();
  return IconvHandle(cd);
}

// "U+00E4 'ä'" for the UTF-8 character at p (at most 4 bytes are looked at).
std::string DescribeUtf8(const char* p, size_t left) {
  auto b = [p](size_t i) { return static_cast<unsigned char>(p[i]); };
  size_t n = b(0) < 0x80 ? 1 : b(0) >= 0xF0 ? 4 : b(0) >= 0xE0 ? 3 : 2;
  if (n > left) n = left;
  // The lead byte gives the length and the top bits, and each further byte adds six. For E3 80 9C:
  // 3, then 0xC0, then 0x301C, shown as U+301C. The caller must pass at least one byte.
  unsigned cp = n == 1 ? b(0) : n == 2 ? (b(0) & 0x1F) : n == 3 ? (b(0) & 0x0F) : (b(0) & 0x07);
  for (size_t i = 1; i < n; ++i) cp = (cp << 6) | (b(i) & 0x3F);
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", cp);
  return std::string(code) + " '" + std::string(p, n) + "'";
}

Status Convert(const std::string& in, const std::string& from, const std::string& to,
               bool describeAsUtf8, std::string& out) {
  // A failed conversion leaves out empty; the result is assigned only at the end.
  out.clear();
  IconvHandle cd = Open(to, from);
  if (!cd) return Status::Fail("iconv cannot convert from " + from + " to " + to);
  char* inPtr = const_cast<char*>(in.data());
  size_t inLeft = in.size();
  // Four output bytes per input byte leave room for growth, such as a one-byte katakana of code
  // page 932 that takes three bytes in UTF-8. The buffer is not enlarged: running out of room ends
  // in the general failure below.
  std::string buffer(in.size() * 4 + 16, '\0');
  char* outPtr = buffer.data();
  size_t outLeft = buffer.size();
  while (inLeft > 0) {
    if (iconv(static_cast<iconv_t>(cd.get()), &inPtr, &inLeft, &outPtr, &outLeft) != size_t(-1)) break;
    // After an error iconv leaves inPtr at the sequence it could not convert, so the distance from
    // the start is the byte offset for the message.
    size_t at = static_cast<size_t>(inPtr - in.data());
    // With describeAsUtf8 the input has already passed IsValidUtf8, so EILSEQ means that the
    // target lacks the character, not that the input is malformed.
    if (errno == EILSEQ && describeAsUtf8) {
      std::string target = to.rfind("CP", 0) == 0 ? "code page " + to.substr(2) : to;
      return Status::Fail("character " + DescribeUtf8(inPtr, inLeft) + " (byte " + std::to_string(at) +
                          ") cannot be written in " + target);
    }
    // EINVAL stands for a sequence cut short by the end of the input, such as a lone first byte of
    // a two-byte character.
    if (errno == EILSEQ || errno == EINVAL) {
      return Status::Fail("byte " + std::to_string(at) + " is not valid " + from);
    }
    return Status::Fail("conversion from " + from + " to " + to + " failed");
  }
  out.assign(buffer.data(), static_cast<size_t>(outPtr - buffer.data()));
  return Status();
}

// Converting UTF-8 to itself changes nothing but makes iconv check every sequence.
bool IsValidUtf8(const std::string& s) {
  IconvHandle cd = Open("UTF-8", "UTF-8");
  std::string ignored;
  return cd && Convert(s, "UTF-8", "UTF-8", false, ignored).ok();
}

// iconv maps some characters one way only (in code page 932 U+00A5 '¥' becomes 0x5C, which
// reads back as '\\'; U+301C '〜' becomes 0x8160, which reads back as U+FF5E): names the first
// character of utf8 that does not come back as itself.
Status NotRoundTripping(const std::string& utf8, int codePage) {
  std::string target = codePage == 65001 ? "UTF-8" : "code page " + std::to_string(codePage);
  for (size_t at = 0; at < utf8.size();) {
    unsigned char lead = static_cast<unsigned char>(utf8[at]);
    size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    std::string one = utf8.substr(at, n), bytes, back;
    // Converting one character at a time pins down the culprit, which the comparison of the whole
    // text in ToCodePage cannot. If the first conversion fails, the second is skipped and the
    // message carries no bytes.
    Status status = Convert(one, "UTF-8", IconvName(codePage), true, bytes);
    if (status.ok()) status = Convert(bytes, IconvName(codePage), "UTF-8", false, back);
    if (!status.ok() || back != one) {
      std::string hex;
      for (unsigned char c : bytes) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02X", c);
        hex += digits;
      }
      std::string message = "character " + DescribeUtf8(one.data(), one.size()) + " (byte " +
                            std::to_string(at) + ") has no exact counterpart in " + target;
      if (!status.ok()) return Status::Fail(message);
      message += ": it would be written as byte(s) " + hex + ", which read back as " +
                 DescribeUtf8(back.data(), back.size());
      // The advice is given only when the character read back is outside ASCII. For U+301C it
      // suggests U+FF5E; for '¥', which comes back as a backslash, it stays silent.
      if (static_cast<unsigned char>(back[0]) >= 0x80) message += "; write that character instead if it is what is meant";
      return Status::Fail(message);
    }
    at += n;
  }
  // Reached when each character survives alone but the text as a whole did not.
  return Status::Fail("text does not convert back to itself from " + target);
}

}  // namespace

Status CheckCodePage(int codePage) {
  // The sign is tested first, so no name is built from zero or a negative number.
  if (codePage <= 0 || !Open(IconvName(codePage), "UTF-8")) {
    return Status::Fail("code page " + std::to_string(codePage) + " is not known to iconv on this machine");
  }
  return Status();
}

// The order matters: checking the UTF-8 first lets a later EILSEQ be blamed on the code page. A
// success means that out reads back as exactly utf8; after a failed comparison out still holds the
// converted bytes, so callers must go by the status.
Status ToCodePage(const std::string& utf8, int codePage, std::string& out) {
  if (!IsValidUtf8(utf8)) return Status::Fail("text is not valid UTF-8");
  Status status = Convert(utf8, "UTF-8", IconvName(codePage), true, out);
  if (!status.ok()) return status;
  // U+0000 is valid UTF-8 and converts without error, so it needs a check of its own.
  if (out.find('\0') != std::string::npos) return Status::Fail("text holds a zero character");
  std::string back;
  if (FromCodePage(out, codePage, back).ok() && back == utf8) return Status();
  return NotRoundTripping(utf8, codePage);
}

Status FromCodePage(const std::string& bytes, int codePage, std::string& utf8) {
  // The input is not UTF-8 here, so an error names the byte's position instead of describing a
  // character.
  return Convert(bytes, IconvName(codePage), "UTF-8", false, utf8);
}

}  // namespace mkupdate
