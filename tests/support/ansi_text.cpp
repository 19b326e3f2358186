/*
 * Recodes text between code pages by way of UTF-16, with one helper serving both directions; each
 * conversion runs twice, first for the length, then for the text.
 */
#include "tests/support/ansi_text.h"

#include <windows.h>

namespace {

std::string Convert(const std::string& text, UINT from, UINT to) {
  // An empty text goes back unconverted, because both API functions treat a length of 0 as an
  // error.
  if (text.empty()) return text;
  const int wide = ::MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring unicode(wide, L'\0');
  ::MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), unicode.data(), wide);
  const int bytes = ::WideCharToMultiByte(to, 0, unicode.data(), wide, nullptr, 0, nullptr, nullptr);
  std::string converted(bytes, '\0');
  ::WideCharToMultiByte(to, 0, unicode.data(), wide, converted.data(), bytes, nullptr, nullptr);
  return converted;
}

}  // namespace

std::string AnsiToUtf8(const std::string& ansi) { return Convert(ansi, CP_ACP, CP_UTF8); }

std::string Utf8ToAnsi(const std::string& utf8) { return Convert(utf8, CP_UTF8, CP_ACP); }

std::string ThroughCodePage(const std::string& utf8) { return AnsiToUtf8(Utf8ToAnsi(utf8)); }
