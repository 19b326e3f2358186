// The content hashes (SHA-256) of one tree's files that a build with a cache goes by: taken from
// the tree's memo where it may be trusted, else read, once for each file and build, and
// remembered for the next build.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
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

  // Takes every hash the memo may be trusted for, on up to jobs threads, before any other call:
  // a rebuild looks up most of them, from every job.
  void TakeRemembered(unsigned jobs);
  // From any thread; file is one of the tree's. Messages name the file.
  Status HashOf(const TreeFile& file, std::string& hash);
  // The hash when this build already has it.
  bool Known(const TreeFile& file, std::string& hash) const;

  // Hashes the build asked for that the memo gave, and that it read.
  size_t fromMemo() const { return fromMemo_.load(); }
  size_t read() const { return read_.load(); }

 private:
  size_t IndexOf(const TreeFile& file) const { return static_cast<size_t>(&file - tree_.files.data()); }

  const Tree& tree_;
  ContentMemo* memo_;
  std::mutex mutex_;  // held to set a hash
  // By index in the tree: a hash is set once, then its flag; read without a lock once flagged,
  // as thousands of files are looked up from every job.
  std::vector<std::string> hashes_;
  std::unique_ptr<std::atomic<bool>[]> had_;
  // Taken from the memo and not yet asked for: counted as remembered once the build uses it.
  std::unique_ptr<std::atomic<bool>[]> unused_;
  mutable std::atomic<size_t> fromMemo_{0};
  std::atomic<size_t> read_{0};
};

}  // namespace mkupdate
