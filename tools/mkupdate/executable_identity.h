// What a player's Windows shows of an update executable and what runs it: the updater version
// it carries, its icon's images, its version information, its manifest's execution level. Read
// for inspect and verify from the program image in front of the package.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "byte_io.h"
#include "status.h"

namespace mkupdate {

struct IdentityIcon {
  uint32_t width = 0, height = 0;  // of the image itself (a PNG's header, a bitmap's header)
  uint32_t bitCount = 0;
  bool png = false;
  uint32_t bytes = 0;
};

struct ExecutableIdentity {
  std::string updaterVersion;       // "" when the image carries no updater mark
  std::string updaterProblem;       // then: why
  std::vector<IdentityIcon> icons;  // of the first icon group
  bool hasVersionInfo = false;
  std::string fileVersion, productVersion;                          // the fixed information, "1.2.0.0"
  std::vector<std::pair<std::string, std::string>> versionStrings;  // UTF-8, in the resource's order
  bool hasManifest = false;
  uint32_t manifestBytes = 0;
  std::string manifest;        // its text as stored
  std::string executionLevel;  // requestedExecutionLevel's level, "" when the manifest names none
};

// Fails when the program image or its resources cannot be read; a missing part is no failure.
Status ReadExecutableIdentity(const Bytes& image, ExecutableIdentity& identity);

// The first maxBytes of a file: enough for the program image in front of a package.
Status ReadFilePrefix(const std::string& path, size_t maxBytes, Bytes& out);

}  // namespace mkupdate
