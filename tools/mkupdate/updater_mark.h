// The mark of this project's updater in a program image (res/updater_marker.h): how mkupdate
// tells its stub from any other 32-bit program, and which updater a built update carries.
#pragma once
#include <string>

#include "byte_io.h"
#include "pe_resources.h"
#include "status.h"

namespace mkupdate {

// The version the updater this mkupdate was built with carries.
const char* BuiltUpdaterVersion();

// The updater version in resources, or a failure that says what is missing ("it has no
// ORBA_UPDATER resource", ...), for "is not an updater stub: ...".
Status UpdaterVersionIn(const ResourceTypes& resources, std::string& version);

}  // namespace mkupdate
