// UTF-8 decoded and encoded by the rules of RFC 3629: no overlong forms, no surrogates, nothing
// beyond U+10FFFF.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace mkupdate {

// The character at text[at], at moved past it; -1 for an ill-formed sequence, at then moved past
// its lead byte and the continuation bytes that still fitted.
int32_t NextCodePoint(const std::string& text, size_t& at);
void AppendUtf8(std::string& out, uint32_t codePoint);
void AppendUtf16(std::u16string& out, uint32_t codePoint);

}  // namespace mkupdate
