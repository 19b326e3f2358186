/*
 * Appends differences to one scratch file under a lock, handing back for each the offset and size
 * by which View finds it once Map has run.
 */
#include "difference_store.h"

namespace mkupdate {

Status DifferenceStore::Add(const Bytes& difference, Slice& slice) {
  std::lock_guard<std::mutex> lock(mutex_);
  Status status;
  if (!created_ && (status = file_.Create(beside_, "the differences of the update")).ok()) created_ = true;
  if (status.ok()) status = file_.Append(difference.data(), difference.size());
  if (!status.ok()) return status;
  slice = Slice{size_, difference.size()};
  size_ += difference.size();
  return Status();
}

// With no difference added there is no file, and mapping succeeds.
Status DifferenceStore::Map() { return created_ ? file_.Map() : Status(); }

ByteView DifferenceStore::View(const Slice& slice) const {
  return ByteView(file_.view().data + slice.offset, slice.size);
}

}  // namespace mkupdate
