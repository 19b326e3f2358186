// Between the texts of the system code page (names, registry values) and UTF-8 (what the dialog
// driver reports and the tests write).
#pragma once
#include <string>

std::string AnsiToUtf8(const std::string& ansi);
std::string Utf8ToAnsi(const std::string& utf8);
// A text as it arrives through the system code page: characters the code page cannot hold come
// back as the code page's default character.
std::string ThroughCodePage(const std::string& utf8);
