// The outputs of a command: checked before any work is done, so that a missing folder or a path
// that names a folder or a device is refused at once, and put in place all together or not at all.
#pragma once
#include <string>
#include <vector>

#include "status.h"
#include "temporary_output.h"

namespace mkupdate {

// The output's folder exists, is a folder and takes a new file; the output itself is a regular
// file (which is replaced) or absent.
Status CheckOutputPath(const std::string& path);

// Renames every output to its final name, or, when one cannot be, none: the outputs already put
// in place are removed again and the files they replaced brought back.
Status CommitAll(std::vector<TemporaryOutput>& outputs);

}  // namespace mkupdate
