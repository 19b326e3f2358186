// A folder of difference files that builds share, on one machine or over a network drive: each
// entry is written under a temporary name and renamed, so a reader sees a whole entry or none,
// and carries a checksum, so that a damaged one is made again rather than used. A folder that
// cannot serve gives a warning and the build goes on without it.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "cache_entry.h"
#include "patch_candidate.h"
#include "status.h"

namespace mkupdate {

// The file that marks a folder as a cache, and what it holds.
constexpr const char* kCacheMarkerName = "mkupdate-cache";
// The memos of the trees' file hashes (content_memo.h): the folder in the cache, and their names'
// ending behind 32 hexadecimal digits.
constexpr const char* kMemoFolder = "memo";
constexpr const char* kMemoExtension = ".memo";

// A file of the cache read by a build: its last-write time says when it was last used, for
// prune, to the day (lastWriteTime: the time it has), so that a rebuild of thousands of files
// does not rewrite thousands of times. A cache read only keeps the times it has.
void MarkUsed(const std::string& path, uint64_t lastWriteTime);

class DifferenceCache {
 public:
  // A folder that does not exist or is empty becomes a cache. One that holds other files, a
  // cache of another format, or a file gives a warning and no cache; one that cannot be written
  // to gives a warning, and its entries are still used (each is checked), none is added.
  void Open(const std::string& folder);
  bool usable() const { return usable_; }
  // Whether entries (and memos) may still be added.
  bool writable() const { return usable_ && writable_.load(); }
  const std::string& folder() const { return folder_; }
  std::string EntryPath(const std::string& key) const;

  // False when there is no entry for the key; a damaged or unfitting entry gives a warning too.
  bool Find(const EntryExpectation& expected, PatchCandidate& candidate);
  // Adds an entry; the message names the file and why.
  Status Store(const std::string& key, const PatchCandidate& candidate);
  // As Store, but a failure becomes a warning, and after it nothing more is added.
  void StoreOrWarn(const std::string& key, const PatchCandidate& candidate);

  // Each names the cache's path; taken from any thread.
  std::vector<std::string> TakeWarnings();

 private:
  void Warn(const std::string& text);

  std::string folder_;
  bool usable_ = false;
  std::atomic<bool> writable_{false};
  std::mutex mutex_;
  std::vector<std::string> warnings_;
};

// Writes data under a temporary name in folder and renames it to name, so that a reader sees the
// whole file or none. When the rename fails because another build has just put a file of that
// name there, that one stands.
Status WriteRenamed(const std::string& folder, const std::string& name, const void* data, size_t size);

struct PruneSummary {
  uint64_t keptEntries = 0, keptBytes = 0;  // keptBytes: of the memos kept too
  uint64_t removedEntries = 0, removedBytes = 0;
  uint64_t keptMemos = 0, removedMemos = 0, removedMemoBytes = 0;
  uint64_t removedTemporaries = 0;  // left by builds that were stopped, older than an hour
};

// Removes the entries and memos used longest ago until the rest take at most maxSize bytes (a
// removed memo costs its tree's next build reading the files again). Only entries, memos and
// temporary files of a cache are touched; a folder that is not a cache is refused.
Status PruneCache(const std::string& folder, uint64_t maxSize, PruneSummary& summary);

}  // namespace mkupdate
