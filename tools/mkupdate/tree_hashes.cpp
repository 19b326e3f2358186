#include "tree_hashes.h"

#include "difference_key.h"

namespace mkupdate {

TreeHashes::TreeHashes(const Tree& tree, ContentMemo* memo) : tree_(tree), memo_(memo), hashes_(tree.files.size()) {}

bool TreeHashes::Known(const TreeFile& file, std::string& hash) const {
  std::lock_guard<std::mutex> lock(mutex_);
  hash = hashes_[static_cast<size_t>(&file - tree_.files.data())];
  return !hash.empty();
}

Status TreeHashes::HashOf(const TreeFile& file, std::string& hash) {
  if (Known(file, hash)) return Status();
  if (memo_ != nullptr && memo_->Find(file, hash)) {
    ++fromMemo_;
  } else {
    const uint64_t hashedAt = NanosecondsNow();
    FileFacts read;
    Status status = HashFileContent(file.fullPath, hash, &read);
    if (!status.ok()) return status;
    if (read.size != file.size) return Status::Fail(file.fullPath + " changed while the update was built");
    ++read_;
    if (memo_ != nullptr) memo_->Remember(file, read.identity, hashedAt, hash);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  hashes_[static_cast<size_t>(&file - tree_.files.data())] = hash;
  return Status();
}

}  // namespace mkupdate
