// Texts between UTF-8 and a code page, through the system's conversions (transcoding.h), with
// messages that name the character. No transliteration: a character without an exact
// counterpart is refused rather than silently replaced.
#include "code_page.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "transcoding.h"

namespace mkupdate {
namespace {

// As messages name an encoding.
std::string EncodingName(int codePage) { return codePage == 65001 ? "UTF-8" : "CP" + std::to_string(codePage); }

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

Status Convert(const std::string& in, int from, int to, bool describeAsUtf8, std::string& out) {
  size_t at = 0;
  switch (Transcode(in, from, to, out, at)) {
    case Transcoding::kDone:
      return Status();
    case Transcoding::kUnknownCodePage:
      return Status::Fail(std::string(kTranscoderName) + " cannot convert from " + EncodingName(from) + " to " +
                          EncodingName(to));
    case Transcoding::kNotWritable:
      if (describeAsUtf8) {
        std::string target = to == 65001 ? "UTF-8" : "code page " + std::to_string(to);
        return Status::Fail("character " + DescribeUtf8(in.data() + at, in.size() - at) + " (byte " +
                            std::to_string(at) + ") cannot be written in " + target);
      }
      return Status::Fail("byte " + std::to_string(at) + " is not valid " + EncodingName(from));
    case Transcoding::kNotValid:
      return Status::Fail("byte " + std::to_string(at) + " is not valid " + EncodingName(from));
    case Transcoding::kFailed:
      break;
  }
  return Status::Fail("conversion from " + EncodingName(from) + " to " + EncodingName(to) + " failed");
}

bool IsValidUtf8(const std::string& s) {
  std::string ignored;
  return Convert(s, 65001, 65001, false, ignored).ok();
}

// The conversions map some characters one way only (in code page 932 U+00A5 '¥' becomes 0x5C, which
// reads back as '\\'; U+301C '〜' becomes 0x8160, which reads back as U+FF5E): names the first
// character of utf8 that does not come back as itself.
Status NotRoundTripping(const std::string& utf8, int codePage) {
  std::string target = codePage == 65001 ? "UTF-8" : "code page " + std::to_string(codePage);
  for (size_t at = 0; at < utf8.size();) {
    unsigned char lead = static_cast<unsigned char>(utf8[at]);
    size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    std::string one = utf8.substr(at, n), bytes, back;
    Status status = Convert(one, 65001, codePage, true, bytes);
    if (status.ok()) status = Convert(bytes, codePage, 65001, false, back);
    if (!status.ok() || back != one) {
      std::string hex;
      for (unsigned char c : bytes) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02X", c);
        hex += digits;
      }
      std::string message = "character " + DescribeUtf8(one.data(), one.size()) + " (byte " + std::to_string(at) +
                            ") has no exact counterpart in " + target;
      if (!status.ok()) return Status::Fail(message);
      message +=
          ": it would be written as byte(s) " + hex + ", which read back as " + DescribeUtf8(back.data(), back.size());
      if (static_cast<unsigned char>(back[0]) >= 0x80)
        message += "; write that character instead if it is what is meant";
      return Status::Fail(message);
    }
    at += n;
  }
  return Status::Fail("text does not convert back to itself from " + target);
}

bool IsAscii(const std::string& text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Whether the code page writes every ASCII character as its own byte and reads it back so: then
// ASCII text, which most names are, converts as itself without the system's conversions, which
// cost more than anything else in planning thousands of records. Asked once per thread and code
// page (an EBCDIC page, say, answers no).
bool KeepsAscii(int codePage) {
  thread_local std::vector<std::pair<int, bool>> known;
  for (const auto& [page, keeps] : known) {
    if (page == codePage) return keeps;
  }
  std::string ascii, written, back;
  for (int c = 1; c < 0x80; ++c) ascii += static_cast<char>(c);
  const bool keeps = Convert(ascii, 65001, codePage, true, written).ok() && written == ascii &&
                     Convert(written, codePage, 65001, false, back).ok() && back == ascii;
  known.emplace_back(codePage, keeps);
  return keeps;
}

}  // namespace

Status CheckCodePage(int codePage) {
  if (!CodePageKnown(codePage)) {
    return Status::Fail("code page " + std::to_string(codePage) + " is not known to " + kTranscoderName +
                        " on this machine");
  }
  return Status();
}

Status ToCodePage(const std::string& utf8, int codePage, std::string& out) {
  if (IsAscii(utf8) && KeepsAscii(codePage)) {
    if (utf8.find('\0') != std::string::npos) return Status::Fail("text holds a zero character");
    out = utf8;
    return Status();
  }
  if (!IsValidUtf8(utf8)) return Status::Fail("text is not valid UTF-8");
  Status status = Convert(utf8, 65001, codePage, true, out);
  if (!status.ok()) return status;
  if (out.find('\0') != std::string::npos) return Status::Fail("text holds a zero character");
  std::string back;
  if (FromCodePage(out, codePage, back).ok() && back == utf8) return Status();
  return NotRoundTripping(utf8, codePage);
}

Status FromCodePage(const std::string& bytes, int codePage, std::string& utf8) {
  if (IsAscii(bytes) && KeepsAscii(codePage)) {
    utf8 = bytes;
    return Status();
  }
  return Convert(bytes, codePage, 65001, false, utf8);
}

}  // namespace mkupdate
