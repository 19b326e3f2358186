// The content hashes (SHA-256) of one tree's files that a build with a cache goes by: taken from
// the tree's memo where it may be trusted, else read, once for each file and build, and
// remembered for the next build.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "content_memo.h"
#include "status.h"
#include "tree_scan.h"

namespace mkupdate {

class TreeHashes {
 public:
  // memo may be null: every hash is read.
  TreeHashes(const Tree& tree, ContentMemo* memo);
  TreeHashes(const TreeHashes&) = delete;
  TreeHashes& operator=(const TreeHashes&) = delete;

  // From any thread; file is one of the tree's. Messages name the file.
  Status HashOf(const TreeFile& file, std::string& hash);
  // The hash when this build already has it.
  bool Known(const TreeFile& file, std::string& hash) const;

  size_t fromMemo() const { return fromMemo_.load(); }
  size_t read() const { return read_.load(); }

 private:
  const Tree& tree_;
  ContentMemo* memo_;
  mutable std::mutex mutex_;
  std::vector<std::string> hashes_;  // by index in the tree; empty: not yet had
  std::atomic<size_t> fromMemo_{0}, read_{0};
};

}  // namespace mkupdate
