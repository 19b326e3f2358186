// The version information resource (VS_VERSIONINFO) that Explorer shows for an executable:
// fixed file and product versions, and the publisher's texts in one neutral-language table.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "byte_io.h"

namespace mkupdate {

using VersionNumbers = std::array<uint16_t, 4>;

// "1", "1.2", "1.2.3" or "1.2.3.4", each part 0 to 65535; missing parts are 0.
bool ParseVersionNumbers(const std::string& text, VersionNumbers& numbers);

struct VersionResourceContents {
  VersionNumbers fileVersion{};
  VersionNumbers productVersion{};
  // Names ("ProductName", ...) and UTF-8 values, in the order written.
  std::vector<std::pair<std::string, std::string>> strings;
};

// Its blocks' lengths are 16-bit: the result is sound only up to this size, which the
// configuration's reader checks.
constexpr size_t kMaxVersionResourceBytes = 0xFFFF;
Bytes VersionResource(const VersionResourceContents& contents);

}  // namespace mkupdate
