// FILETIME values (100-nanosecond units since 1601-01-01 UTC): a file's, and its date as shown.
#pragma once
#include <cstdint>
#include <string>

#include "status.h"

namespace mkupdate {

Status LastWriteTime(const std::string& path, uint64_t& fileTime);
// "2024-05-01 12:34:56 UTC"; "none" for 0.
std::string FormatFileTime(uint64_t fileTime);

}  // namespace mkupdate
