// What a build remembers of one tree's files for the next build on this machine: each file's
// SHA-256 under the file's identity, so that a rebuild reads only the files that changed since.
// A memo lives in the cache folder, one file for each tree and machine, with a checksum; one that
// is missing, damaged or made for another tree is an empty one.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "byte_io.h"
#include "status.h"
#include "tree_scan.h"

namespace mkupdate {

// A remembered hash is trusted only for a file whose write and change times are older, by this
// much, than the moment its hashing began: a file written again within the same tick of its
// system's clock (or of a file server's, a little off ours) keeps its identity, and would keep a
// hash that is no longer its content's. Such a file is hashed again the next time.
constexpr uint64_t kSettledAge = uint64_t(3) * 1000000000;  // nanoseconds

// Nanoseconds since 1970-01-01 UTC, as file identities give their times.
uint64_t NanosecondsNow();

// One file as remembered.
struct MemoEntry {
  FileIdentity identity;
  uint64_t size = 0;
  uint64_t hashedAt = 0;  // when its hashing began, nanoseconds since 1970
  std::string hash;       // SHA-256, 64 hexadecimal digits
};

class ContentMemo {
 public:
  // The memo of the tree at treeRoot in cacheFolder, as this machine made it.
  void Load(const std::string& cacheFolder, const std::string& treeRoot);
  // The hash remembered for file, when its identity and size are those remembered and were
  // settled when it was hashed.
  bool Find(const TreeFile& file, std::string& hash) const;
  // The file, hashed from a stream whose identity was read, when the hashing began at hashedAt.
  void Remember(const TreeFile& file, const FileIdentity& read, uint64_t hashedAt, const std::string& hash);
  // When anything was remembered: written anew with the files of tree that it holds (those no
  // longer in the tree are forgotten), under a temporary name and renamed.
  Status Save(const Tree& tree);
  const std::string& path() const { return path_; }

 private:
  std::string folder_, name_, path_;                             // folder_ empty: nothing loaded, nothing saved
  std::string owner_;                                            // the machine and tree it was made for
  Bytes stored_;                                                 // the memo file as read
  std::unordered_map<std::string_view, const uint8_t*> loaded_;  // by relative path: its fields in stored_
  std::mutex mutex_;
  std::map<std::string, MemoEntry> remembered_;
};

}  // namespace mkupdate
