// The names Windows keeps for its devices, in every folder and with any extension ("nul",
// "COM1.txt", "conin$.log", "aux .dat"). One list, compiled into the updater and into the
// authoring tool, so that a name the tool builds is one the updater carries out.
#pragma once
#include <cstddef>

namespace reserved_names {

// component: one part of a path, in UTF-16, without its terminator. The device that Windows
// takes it for (such as "CONIN$" or "COM\u00B9" in UTF-8), or nullptr for an ordinary name.
// The name before its first dot counts, with trailing blanks dropped, compared without case.
const char* DeviceNameOf(const char16_t* component, size_t length);

}  // namespace reserved_names
