// Replays an update executable's script on the old tree, in memory and the way the updater
// carries out its records, and checks that the result is exactly the new tree.
#pragma once
#include <string>

#include "status.h"

namespace mkupdate {

// signature, when given, receives the executable's signature as inspect describes it; a signed
// executable whose digest differs from the file's (changed after signing) fails.
Status VerifyUpdate(const std::string& executable, const std::string& oldTree,
                    const std::string& newTree, int codePage, std::string* signature = nullptr);

}  // namespace mkupdate
