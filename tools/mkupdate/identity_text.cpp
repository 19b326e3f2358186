#include "identity_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>

namespace mkupdate {

Status CheckIdentityText(const std::string& key, const std::string& text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t at = 0;
  for (size_t index = 1; at < length; ++index) {
    UChar32 c;
    U8_NEXT(bytes, at, length, c);
    if (c < 0) return Status::Fail(key + " is not valid UTF-8 at character " + std::to_string(index));
    const int8_t type = u_charType(c);
    const bool refused = type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_LINE_SEPARATOR ||
                         type == U_PARAGRAPH_SEPARATOR || U_IS_UNICODE_NONCHAR(c);
    if (!refused) continue;
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    char name[128] = "";
    UErrorCode error = U_ZERO_ERROR;
    u_charName(c, U_UNICODE_CHAR_NAME, name, sizeof name, &error);
    const std::string named = U_SUCCESS(error) && name[0] != '\0' ? std::string(" (") + name + ")" : "";
    return Status::Fail(key + " holds " + code + named + " at character " + std::to_string(index) +
                        ", " + (type == U_FORMAT_CHAR ? "an invisible format character" : "a control character") +
                        " that can make Explorer show the text as another one; only visible characters and spaces are taken");
  }
  return Status();
}

}  // namespace mkupdate
