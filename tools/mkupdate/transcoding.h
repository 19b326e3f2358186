// The system's conversions between code pages (65001 is UTF-8): iconv on Linux, the Windows
// code page functions on Windows. No transliteration and no replacement character: where the
// target has no counterpart, the conversion stops there.
#pragma once
#include <cstddef>
#include <string>

namespace mkupdate {

// Who converts, for messages: "iconv", "Windows".
extern const char* const kTranscoderName;

enum class Transcoding { kDone, kUnknownCodePage, kNotWritable, kNotValid, kFailed };

bool CodePageKnown(int codePage);
// kNotWritable and kNotValid set stoppedAt to the byte of the character concerned.
Transcoding Transcode(const std::string& in, int fromCodePage, int toCodePage, std::string& out, size_t& stoppedAt);

}  // namespace mkupdate
