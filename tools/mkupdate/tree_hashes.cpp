/*
 * Keeps a hash slot and a flag for each file of a tree, filled from the memo up front or on
 * demand. HashOf tries the slot, then the memo, then reads the file. It never rewrites a filled
 * slot, so lookups that see the flag need no lock.
 */
#include "tree_hashes.h"

#include "difference_key.h"
#include "parallel_work.h"

namespace mkupdate {

TreeHashes::TreeHashes(const Tree& tree, ContentMemo* memo)
    : tree_(tree),
      memo_(memo),
      hashes_(tree.files.size()),
      had_(new std::atomic<bool>[tree.files.size()]),
      unused_(new std::atomic<bool>[tree.files.size()]) {
  for (size_t i = 0; i < tree.files.size(); ++i) {
    had_[i].store(false, std::memory_order_relaxed);
    unused_[i].store(false, std::memory_order_relaxed);
  }
}

void TreeHashes::TakeRemembered(unsigned jobs) {
  if (memo_ == nullptr) return;
  RunInParallel(
      hashes_.size(), jobs,
      [this](size_t i) {
        if (memo_->Find(tree_.files[i], hashes_[i])) {
          // Set before the release store below, so that a thread that sees had_ also sees this
          // flag and the hash.
          unused_[i].store(true, std::memory_order_relaxed);
          had_[i].store(true, std::memory_order_release);
        }
        return Status();
      },
      kSmallTasksPerTake);
}

bool TreeHashes::Known(const TreeFile& file, std::string& hash) const {
  // file must be an element of tree_.files, not a copy: its address gives the index.
  const size_t index = IndexOf(file);
  if (!had_[index].load(std::memory_order_acquire)) return false;
  // The load spares later lookups a write; the exchange lets only one caller count the file.
  if (unused_[index].load(std::memory_order_relaxed) && unused_[index].exchange(false)) ++fromMemo_;
  hash = hashes_[index];
  return true;
}

Status TreeHashes::HashOf(const TreeFile& file, std::string& hash) {
  if (Known(file, hash)) return Status();
  if (memo_ != nullptr && memo_->Find(file, hash)) {
    ++fromMemo_;
  } else {
    // Taken before the read, so that the time given to the memo is not later than the bytes
    // hashed.
    const uint64_t hashedAt = NanosecondsNow();
    FileFacts read;
    Status status = HashFileContent(file.fullPath, hash, &read);
    if (!status.ok()) return status;
    if (read.size != file.size) return Status::Fail(file.fullPath + " changed while the update was built");
    ++read_;
    if (memo_ != nullptr) memo_->Remember(file, read.identity, hashedAt, hash);
  }
  // Two jobs may have had the same file's hash at once: the first one set stays.
  const size_t index = IndexOf(file);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!had_[index].load(std::memory_order_relaxed)) {
    hashes_[index] = hash;
    had_[index].store(true, std::memory_order_release);
  }
  return Status();
}

}  // namespace mkupdate
