// The publisher's texts that Explorer shows (product_name, file_description, company_name):
// characters a reader sees. Control characters, line and paragraph separators, and the
// invisible format characters (bidi overrides and isolates such as U+202E, zero-width
// characters, the byte order mark) are refused: they can make a name read as another one.
#pragma once
#include <string>

#include "status.h"

namespace mkupdate {

// key names the text in the message; text is UTF-8.
Status CheckIdentityText(const std::string& key, const std::string& text);

}  // namespace mkupdate
