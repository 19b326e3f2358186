// mkupdate inspect --json: what an update executable, a bare update script or a difference file
// holds, as one JSON object for scripts (the same fields as the text report).
#pragma once
#include <cstdio>
#include <string>

#include "status.h"

namespace mkupdate {

// Writes the object even when a part cannot be read ("error" holds why), then fails.
Status InspectJson(const std::string& path, int codePage, std::FILE* out);

}  // namespace mkupdate
