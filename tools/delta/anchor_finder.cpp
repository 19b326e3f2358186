// The rolling hash is a gear hash: h = (h << 1) + gear[byte], so bit k of h depends on the last
// k + 1 bytes and the top bits on all of the last 64. A position is a sample point when the top
// six bits are all set (one in 64 on varied data); the gear values keep their top six bits clear,
// so that a run of one repeated byte, whose hash is then minus its gear value, is sampled at
// every position and long runs of padding are found too.
#include "anchor_finder.h"

#include <cstring>

namespace delta {
namespace {

constexpr uint32_t kEmpty = 0xFFFFFFFFu;  // no old offset: window ends lie below 4 GiB - 1
constexpr int kSampleShift = 58;
constexpr uint64_t kSampleForm = 63;
constexpr size_t kWindow = 64;              // bytes a hash depends on
constexpr size_t kMinAnchor = 48;           // a shorter agreement is taken for a hash collision
constexpr size_t kFaultAround = 64 * 1024;  // what the kernel maps at most for one page fault

struct Gear {
  uint64_t value[256];
  Gear() {
    uint64_t state = 0x5DEECE66Dull;
    for (uint64_t& v : value) {
      state += 0x9E3779B97F4A7C15ull;  // splitmix64: fixed, so that output never varies
      uint64_t z = state;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      z ^= z >> 31;
      v = (z >> 6) | 1;
    }
  }
};
const Gear kGear;

inline bool IsSample(uint64_t hash) { return (hash >> kSampleShift) == kSampleForm; }

}  // namespace

uint64_t AnchorFinder::TableBytes(size_t oldSize) {
  // Buckets of two ways, at most one slot per 32 old bytes: about one sample per slot pair.
  uint64_t slots = 2;
  while (slots * 2 <= oldSize / 32) slots *= 2;
  return slots * sizeof(uint32_t);
}

void AnchorFinder::Index(const std::function<void(int)>& progress) {
  size_t slots = TableBytes(old_.size) / sizeof(uint32_t);
  int bits = 0;
  while ((size_t(1) << bits) < slots) ++bits;
  shift_ = 64 - bits;
  table_.assign(slots, kEmpty);
  uint64_t hash = 0;
  const uint8_t* data = old_.data;
  for (size_t i = 0; i < old_.size; ++i) {
    hash = (hash << 1) + kGear.value[data[i]];
    if (IsSample(hash) && i + 1 >= kWindow) {
      size_t slot = Slot(hash);
      // The first of equal fingerprints stays: the earliest old copy of repeated content.
      if (table_[slot] == kEmpty) {
        table_[slot] = static_cast<uint32_t>(i);
      } else if (table_[slot + 1] == kEmpty) {
        table_[slot + 1] = static_cast<uint32_t>(i);
      }
    }
    if ((i & 0xFFFFF) == 0xFFFFF) {
      resident_.Touched(size_t(1) << 20);
      if (progress) progress(static_cast<int>(uint64_t(i) * 1000 / old_.size));
    }
  }
}

size_t AnchorFinder::Extend(const uint8_t* a, const uint8_t* b, size_t limit) {
  size_t n = 0;
  while (n < limit) {
    size_t step = std::min<size_t>(limit - n, ResidentLimit::kStep / 2);
    size_t end = n + step;
    while (n + 8 <= end) {
      uint64_t x, y;
      std::memcpy(&x, a + n, 8);
      std::memcpy(&y, b + n, 8);
      if (x != y) return n + (__builtin_ctzll(x ^ y) >> 3);
      n += 8;
    }
    while (n < end && a[n] == b[n]) ++n;
    if (n < end) return n;
    resident_.Touched(2 * step);
  }
  return n;
}

std::vector<Match> AnchorFinder::Find(mkupdate::ByteView newData, size_t from, size_t maxAnchors,
                                      const std::function<void(int)>& progress, size_t& stoppedAt) {
  std::vector<Match> anchors;
  stoppedAt = newData.size;
  const uint8_t* data = newData.data;
  size_t covered = from;  // new bytes before this belong to an anchor or were passed
  uint64_t hash = 0;
  size_t hashed = 0;  // bytes in the hash since it was last restarted
  size_t nextReport = from;
  for (size_t i = from; i < newData.size; ++i) {
    hash = (hash << 1) + kGear.value[data[i]];
    ++hashed;
    if (i >= nextReport) {
      resident_.Touched(size_t(1) << 20);
      if (progress) progress(static_cast<int>(uint64_t(i) * 1000 / newData.size));
      nextReport = i + (size_t(1) << 20);
    }
    if (hashed < kWindow || !IsSample(hash) || table_.empty()) continue;
    Match best{0, 0, 0};
    for (int way = 0; way < 2; ++way) {
      uint32_t oldEnd = Lookup(hash, way);
      if (oldEnd == kEmpty) break;
      // A read at a random place maps the pages around it as well.
      resident_.Touched(kFaultAround);
      if (old_.data[oldEnd] != data[i]) continue;
      // Backwards from the sample point, down to what earlier anchors hold.
      size_t back = 0, backLimit = std::min<size_t>(i - covered, oldEnd);
      while (back < backLimit && old_.data[oldEnd - 1 - back] == data[i - 1 - back]) ++back;
      size_t forward =
          1 + Extend(old_.data + oldEnd + 1, data + i + 1, std::min(old_.size - oldEnd - 1, newData.size - i - 1));
      size_t length = back + forward;
      if (length >= kMinAnchor && length > size_t(best.newEnd - best.newStart)) {
        best = Match{static_cast<uint32_t>(i - back), static_cast<uint32_t>(i + forward),
                     static_cast<uint32_t>(oldEnd - back)};
      }
    }
    if (best.newEnd == 0) continue;
    anchors.push_back(best);
    if (anchors.size() == maxAnchors) {
      stoppedAt = best.newEnd;
      break;
    }
    covered = best.newEnd;
    i = best.newEnd - 1;  // the loop's step moves to the first byte after the anchor
    hash = 0;
    hashed = 0;
  }
  return anchors;
}

}  // namespace delta
