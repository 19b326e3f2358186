// The file version of a Windows program, from the fixed part of its version resource, as the
// updater reads it from the installed Tarvo.EXE before it changes anything.
#pragma once
#include <cstdint>

#include "byte_io.h"
#include "status.h"

namespace mkupdate {

struct FileVersion {
  uint16_t major = 0, minor = 0, build = 0, revision = 0;
};

// Fails (with the reason) when the file is no program image or has no version resource.
Status ReadFileVersion(const Bytes& file, FileVersion& version);

}  // namespace mkupdate
