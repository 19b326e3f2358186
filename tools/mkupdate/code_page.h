// Conversion of texts and names between UTF-8 and a Windows code page (932 by default), by the
// system's conversions; a character that the code page cannot hold is an error that names it.
#pragma once
#include <string>

#include "status.h"

namespace mkupdate {

constexpr int kDefaultCodePage = 932;

// Whether this machine knows the code page.
Status CheckCodePage(int codePage);
Status ToCodePage(const std::string& utf8, int codePage, std::string& out);
Status FromCodePage(const std::string& bytes, int codePage, std::string& utf8);

}  // namespace mkupdate
