// Replays an update executable's script on the old tree the way the updater carries out its
// records, and checks that the result is exactly the new tree.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "byte_io.h"
#include "status.h"
#include "tree_scan.h"

namespace mkupdate {

// What a build already knows of the trees, so that its check does not read it again: the trees
// as it scanned them, and the content hashes (SHA-256) it has of their files, from its own reading
// or from a memo it trusts. A file whose hash is not known is read.
struct KnownTrees {
  const Tree* oldTree = nullptr;
  const Tree* newTree = nullptr;
  std::function<bool(const TreeFile&file, std::string&hash)> oldHash, newHash;
  // Whether the build carried out a difference (these very bytes) on a form (by its hash) itself
  // and got the new form (by its hash): then a patch record of that difference on that form is
  // taken as carried out.
  std::function<bool(const std::string& oldHash, ByteView difference, const std::string& newHash)> proven;
};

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
  // When set, its trees are taken instead of scanning the folders, and a file still in its old form
  // or written whole is compared with the new tree's file by the hashes.
  const KnownTrees* known = nullptr;
};

// signature, when given, receives the executable's signature as inspect describes it; a signed
// executable whose digest differs from the file's (changed after signing) fails.
Status VerifyUpdate(const std::string& executable, const std::string& oldTree, const std::string& newTree, int codePage,
                    std::string* signature = nullptr, const VerifyOptions& options = VerifyOptions());

}  // namespace mkupdate
