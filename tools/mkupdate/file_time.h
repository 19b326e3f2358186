// FILETIME values (100-nanosecond units since 1601-01-01 UTC) from and for host file times.
#pragma once
#include <cstdint>
#include <string>

#include "status.h"

namespace mkupdate {

uint64_t FileTimeFromUnix(int64_t seconds, int64_t nanoseconds);
Status LastWriteTime(const std::string& path, uint64_t& fileTime);
// "2024-05-01 12:34:56 UTC", or the raw number when it is not a representable date.
std::string FormatFileTime(uint64_t fileTime);

}  // namespace mkupdate
