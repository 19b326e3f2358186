// What a build proved of its patches by carrying them out itself: that a difference (its very
// bytes) carried out on a form (by its content hash) gives the new form (by its hash), with the
// updater's checks of the difference's header. The build's check then takes such a patch as
// carried out. Nothing of it is kept past the build, so no stored file can make a build believe
// a difference it did not carry out.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "byte_io.h"
#include "status.h"
#include "tree_scan.h"

namespace mkupdate {

class PatchProofs {
 public:
  // difference must stay readable while proofs are asked for: it is compared, not copied.
  void Add(const std::string& oldHash, ByteView difference, const std::string& newHash);
  // Whether a difference of these very bytes was proven from and to these contents.
  bool Holds(const std::string& oldHash, ByteView difference, const std::string& newHash) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_multimap<std::string, ByteView> proven_;  // by the forms' hashes
};

// Carries difference out on oldFile's content and compares the result with newFile: by newHash
// when the result is small, else byte for byte with the file. holds: whether it gave newFile
// exactly, from and to the contents oldHash and newHash stand for (a small old form hashed again,
// a large form's identity still the scanned one); an error (a file that cannot be read) leaves it
// false. memoryBudget bounds the pages kept of the mapped forms (0: no bound). A large result is
// carried out and compared on up to threads threads.
Status ProvePatch(ByteView difference, const TreeFile& oldFile, const std::string& oldHash, const TreeFile& newFile,
                  const std::string& newHash, uint64_t memoryBudget, unsigned threads, bool& holds);

}  // namespace mkupdate
