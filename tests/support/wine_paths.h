// Paths of the build tree as Windows programs under Wine see them.
#pragma once
#include <string>

// "/a/b" -> "Z:\a\b" (Wine maps drive Z: to the host's root).
std::string HostToWindowsPath(const std::string& hostPath);
