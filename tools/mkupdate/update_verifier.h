// Replays an update executable's script on the old tree the way the updater carries out its
// records, and checks that the result is exactly the new tree.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "status.h"

namespace mkupdate {

struct VerifyOptions {
  // The resident memory the check keeps to (0: the differencing's default): the executable, its
  // script and the trees' files are mapped, never read whole, and their pages given back when the
  // process would grow past it.
  uint64_t memoryBudget = 0;
  // The script, and a file's form between two patches, are kept in temporary files beside this
  // path (empty: in the system's temporary folder).
  std::string scratchBeside;
  // The name messages give the executable (empty: its path), for a check of a temporary file.
  std::string shownAs;
  // Appended to a failure that a wrong code page could cause: a name that does not convert, or a
  // file not found where the script's names go beyond ASCII (empty: nothing is appended).
  std::string codePageHint;
  // When set, told what players of the old tree would meet, as the build warns of it (an old tree
  // whose Tarvo.EXE is missing or of version 1.0).
  std::function<void(const std::string& warning)> warn;
  // Told the bytes of each new file once they are checked.
  std::function<void(uint64_t bytes)> checked;
};

// signature, when given, receives the executable's signature as inspect describes it; a signed
// executable whose digest differs from the file's (changed after signing) fails.
Status VerifyUpdate(const std::string& executable, const std::string& oldTree,
                    const std::string& newTree, int codePage, std::string* signature = nullptr,
                    const VerifyOptions& options = VerifyOptions());

}  // namespace mkupdate
