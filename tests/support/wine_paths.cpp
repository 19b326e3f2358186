/*
 * Prefixes drive Z: and turns every slash into a backslash.
 */
#include "tests/support/wine_paths.h"

std::string HostToWindowsPath(const std::string& hostPath) {
  std::string path = "Z:" + hostPath;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}
