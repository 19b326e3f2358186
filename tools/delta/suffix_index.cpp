// Longest-match search: binary search over the sorted suffixes, skipping the prefix that both
// bounds already share with the needle, so a search costs about log n plus the match length.
#include "suffix_index.h"

#include <divsufsort.h>

#include <algorithm>
#include <limits>

namespace delta {
namespace {

size_t CommonPrefix(const uint8_t* a, const uint8_t* b, size_t limit, size_t from) {
  size_t n = from;
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

}  // namespace

mkupdate::Status SuffixIndex::Build(const uint8_t* text, size_t size) {
  if (size >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    return mkupdate::Status::Fail("old file of 2 GiB or more cannot be indexed");
  }
  text_ = text;
  size_ = size;
  suffixes_.assign(size, 0);
  if (size > 0 && divsufsort(text, suffixes_.data(), static_cast<saidx_t>(size)) != 0) {
    return mkupdate::Status::Fail("suffix sorting failed");
  }
  return mkupdate::Status();
}

LongestMatch SuffixIndex::Find(const uint8_t* needle, size_t size) const {
  LongestMatch best;
  if (size_ == 0 || size == 0) return best;
  // Invariant: suffix[lo] < needle < suffix[hi]; lo = -1 and hi = n stand for empty bounds.
  int64_t lo = -1, hi = static_cast<int64_t>(size_);
  size_t loCommon = 0, hiCommon = 0;
  while (hi - lo > 1) {
    int64_t mid = lo + (hi - lo) / 2;
    uint32_t offset = static_cast<uint32_t>(suffixes_[mid]);
    size_t limit = std::min(size, size_ - offset);
    size_t common = CommonPrefix(needle, text_ + offset, limit, std::min(loCommon, hiCommon));
    if (common == size) {  // the whole needle occurs: nothing can be longer
      best.oldOffset = offset;
      best.length = static_cast<uint32_t>(common);
      return best;
    }
    bool suffixSmaller = common == size_ - offset || text_[offset + common] < needle[common];
    if (suffixSmaller) {
      lo = mid;
      loCommon = common;
    } else {
      hi = mid;
      hiCommon = common;
    }
  }
  if (lo >= 0 && loCommon >= hiCommon) {
    best.oldOffset = static_cast<uint32_t>(suffixes_[lo]);
    best.length = static_cast<uint32_t>(loCommon);
  } else if (hi < static_cast<int64_t>(size_)) {
    best.oldOffset = static_cast<uint32_t>(suffixes_[hi]);
    best.length = static_cast<uint32_t>(hiCommon);
  }
  return best;
}

}  // namespace delta
