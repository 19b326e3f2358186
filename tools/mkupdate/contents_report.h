// mkupdate inspect: what an update executable, a bare update script or a difference file holds.
#pragma once
#include <cstdio>
#include <string>

#include "status.h"

namespace mkupdate {

// Texts and names are decoded from codePage for display.
Status Inspect(const std::string& path, int codePage, std::FILE* out);

}  // namespace mkupdate
