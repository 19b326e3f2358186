// Match finding: a suffix-array search wherever no known match reaches far ahead, a quick
// filter of 4-byte prefixes that the old file does not hold, and probes of the alignments of
// recent matches, which find the continuation after a few changed bytes.
#include "match_finder.h"

#include <algorithm>
#include <cstring>

namespace delta {
namespace {

constexpr size_t kMaxActive = 32;  // bounds the work per byte on repetitive data

uint32_t Hash4(const uint8_t* p, uint32_t bits) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return (v * 2654435761u) >> (32 - bits);
}

// A filter of eight bits per old byte keeps false positives rare; a larger one for a small old
// file would only cost the time of clearing it, which dominates a build of many small files.
uint32_t FilterBitsFor(size_t oldSize, uint32_t cap) {
  uint32_t bits = 12;
  while (bits < cap && (size_t(1) << bits) < oldSize * 8) ++bits;
  return std::min(bits, cap);
}

// Which 4-byte strings the old file holds (with false positives); empty when it is too short.
std::vector<bool> BuildFilter(const uint8_t* data, size_t size, uint32_t bits) {
  std::vector<bool> filter;
  if (size < 4) return filter;
  filter.assign(size_t(1) << bits, false);
  for (size_t i = 0; i + 4 <= size; ++i) filter[Hash4(data + i, bits)] = true;
  return filter;
}

class Finder {
 public:
  Finder(const SuffixIndex& index, const uint8_t* oldData, size_t oldSize, const uint8_t* newData, size_t newSize,
         const MatchFinderOptions& options)
      : index_(index),
        old_(oldData),
        oldSize_(oldSize),
        new_(newData),
        newSize_(newSize),
        options_(options),
        filterBits_(FilterBitsFor(oldSize, options.filterBits)),
        filter_(options.minLength >= 4 ? BuildFilter(oldData, oldSize, filterBits_) : std::vector<bool>()) {}

  std::vector<Match> Run(const mkupdate::ProgressFn& progress) {
    int lastReport = -1;
    for (size_t i = 0; i < newSize_; ++i) {
      if (progress && (i & 0xFFFF) == 0) {
        int perMille = static_cast<int>(i * 1000 / newSize_);
        if (perMille != lastReport) progress(lastReport = perMille);
      }
      DropEnded(i);
      if (FurthestReach(i) < i + options_.searchTail) Search(i);
      Probe(i);
    }
    std::sort(matches_.begin(), matches_.end(), [](const Match& a, const Match& b) {
      return a.newStart != b.newStart ? a.newStart < b.newStart : a.oldStart < b.oldStart;
    });
    return std::move(matches_);
  }

 private:
  static int64_t Alignment(const Match& m) { return int64_t(m.oldStart) - int64_t(m.newStart); }

  void DropEnded(size_t i) {
    active_.erase(std::remove_if(active_.begin(), active_.end(), [i](const Match& m) { return m.newEnd <= i; }),
                  active_.end());
  }

  size_t FurthestReach(size_t i) const {
    size_t reach = i;
    for (const Match& m : active_) reach = std::max<size_t>(reach, m.newEnd);
    return reach;
  }

  bool IsActive(int64_t alignment) const {
    for (const Match& m : active_) {
      if (Alignment(m) == alignment) return true;
    }
    return false;
  }

  void Search(size_t i) {
    if (!filter_.empty() && (i + 4 > newSize_ || !filter_[Hash4(new_ + i, filterBits_)])) return;
    LongestMatch found = index_.Find(new_ + i, newSize_ - i);
    if (found.length < options_.minLength) return;
    int64_t alignment = int64_t(found.oldOffset) - int64_t(i);
    if (IsActive(alignment)) return;
    // The same bytes may begin earlier than where the search happened to look.
    size_t start = i, oldStart = found.oldOffset;
    size_t limit = i > options_.maxBackward ? i - options_.maxBackward : 0;
    while (start > limit && oldStart > 0 && old_[oldStart - 1] == new_[start - 1]) {
      --start;
      --oldStart;
    }
    Add(Match{static_cast<uint32_t>(start), static_cast<uint32_t>(i + found.length), static_cast<uint32_t>(oldStart)});
    Remember(alignment);
  }

  void Probe(size_t i) {
    for (int64_t alignment : recent_) {
      int64_t oldPos = int64_t(i) + alignment;
      if (oldPos < 0 || size_t(oldPos) >= oldSize_ || old_[oldPos] != new_[i]) continue;
      if (IsActive(alignment)) continue;
      size_t limit = std::min(newSize_ - i, oldSize_ - size_t(oldPos));
      size_t n = 1;
      while (n < limit && old_[oldPos + n] == new_[i + n]) ++n;
      if (n < options_.minLength) continue;
      Add(Match{static_cast<uint32_t>(i), static_cast<uint32_t>(i + n), static_cast<uint32_t>(oldPos)});
    }
  }

  void Add(const Match& m) {
    matches_.push_back(m);
    active_.push_back(m);
    if (active_.size() > kMaxActive) {
      active_.erase(std::min_element(active_.begin(), active_.end(),
                                     [](const Match& a, const Match& b) { return a.newEnd < b.newEnd; }));
    }
  }

  void Remember(int64_t alignment) {
    auto it = std::find(recent_.begin(), recent_.end(), alignment);
    if (it != recent_.end()) recent_.erase(it);
    recent_.insert(recent_.begin(), alignment);
    if (recent_.size() > options_.recentAlignments) recent_.pop_back();
  }

  const SuffixIndex& index_;
  const uint8_t* old_;
  size_t oldSize_;
  const uint8_t* new_;
  size_t newSize_;
  MatchFinderOptions options_;
  uint32_t filterBits_;
  std::vector<bool> filter_;
  std::vector<Match> matches_;
  std::vector<Match> active_;
  std::vector<int64_t> recent_;
};

}  // namespace

std::vector<Match> FindMatches(const SuffixIndex& index, const uint8_t* oldData, size_t oldSize, const uint8_t* newData,
                               size_t newSize, const MatchFinderOptions& options,
                               const mkupdate::ProgressFn& progress) {
  return Finder(index, oldData, oldSize, newData, newSize, options).Run(progress);
}

}  // namespace delta
