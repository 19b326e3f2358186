// MultiByteToWideChar and WideCharToMultiByte, one character at a time, so that a character that
// does not convert is found by its byte. No best-fit mappings ('ä' is not written as 'a'): a
// character that the code page lacks is refused.
#include <windows.h>

#include "transcoding.h"

namespace mkupdate {
namespace {

// Bytes of the character at p (at most left).
size_t CharacterBytes(int codePage, const unsigned char* p, size_t left, const CPINFO& info) {
  size_t n = 1;
  if (codePage == CP_UTF8) {
    n = p[0] < 0x80 ? 1 : p[0] >= 0xF0 ? 4 : p[0] >= 0xE0 ? 3 : p[0] >= 0xC0 ? 2 : 1;
  } else if (info.MaxCharSize > 1 && IsDBCSLeadByteEx(static_cast<UINT>(codePage), p[0])) {
    n = 2;
  }
  return n < left ? n : left;
}

}  // namespace

const char* const kTranscoderName = "Windows";

bool CodePageKnown(int codePage) { return codePage > 0 && IsValidCodePage(static_cast<UINT>(codePage)); }

Transcoding Transcode(const std::string& in, int fromCodePage, int toCodePage, std::string& out, size_t& stoppedAt) {
  out.clear();
  CPINFO fromInfo{};
  if (!CodePageKnown(fromCodePage) || !CodePageKnown(toCodePage) ||
      !GetCPInfo(static_cast<UINT>(fromCodePage), &fromInfo)) {
    return Transcoding::kUnknownCodePage;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(in.data());
  for (size_t at = 0; at < in.size();) {
    const size_t n = CharacterBytes(fromCodePage, bytes + at, in.size() - at, fromInfo);
    wchar_t wide[4];
    int units = MultiByteToWideChar(static_cast<UINT>(fromCodePage), MB_ERR_INVALID_CHARS, in.data() + at,
                                    static_cast<int>(n), wide, 4);
    stoppedAt = at;
    if (units <= 0) return Transcoding::kNotValid;
    char converted[16];
    BOOL usedDefault = FALSE;
    // UTF-8 has a counterpart for everything and takes neither flag.
    const bool utf8 = toCodePage == CP_UTF8;
    int written = WideCharToMultiByte(static_cast<UINT>(toCodePage), utf8 ? 0 : WC_NO_BEST_FIT_CHARS, wide, units,
                                      converted, sizeof converted, nullptr, utf8 ? nullptr : &usedDefault);
    if (written <= 0) return Transcoding::kFailed;
    if (usedDefault) return fromCodePage == CP_UTF8 ? Transcoding::kNotWritable : Transcoding::kNotValid;
    out.append(converted, static_cast<size_t>(written));
    at += n;
  }
  return Transcoding::kDone;
}

}  // namespace mkupdate
