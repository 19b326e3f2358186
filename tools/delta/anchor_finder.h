// Long matches between files too large for a suffix array: fingerprints of the old file taken
// where a rolling hash of the last 64 bytes has a chosen form (so that the same content gives
// the same sample points in both files, wherever it lies), looked up at the same points of the
// new file and extended both ways.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "byte_io.h"
#include "match_finder.h"
#include "resident_limit.h"

namespace delta {

class AnchorFinder {
 public:
  // Bytes of the fingerprint table for an old file of oldSize bytes: at most oldSize / 8.
  static uint64_t TableBytes(size_t oldSize);

  AnchorFinder(mkupdate::ByteView oldData, ResidentLimit& resident) : old_(oldData), resident_(resident) {}

  // Fingerprints the old file; progress takes the per mille done.
  void Index(const std::function<void(int)>& progress);

  // Matches of the new file from `from` on in the old one, sorted by newStart and not
  // overlapping, each as long as the bytes around its sample point agree; at most maxAnchors,
  // so that what they hold stays bounded. stoppedAt: the end of the last one when that many
  // were found, else the end of the new file. Deterministic for the same input.
  std::vector<Match> Find(mkupdate::ByteView newData, size_t from, size_t maxAnchors,
                          const std::function<void(int)>& progress, size_t& stoppedAt);

 private:
  uint32_t Lookup(uint64_t hash, int way) const { return table_[Slot(hash) + way]; }
  size_t Slot(uint64_t hash) const { return size_t((hash * 0x9E3779B97F4A7C15ull) >> shift_) & ~size_t(1); }
  size_t Extend(const uint8_t* a, const uint8_t* b, size_t limit);

  mkupdate::ByteView old_;
  ResidentLimit& resident_;
  std::vector<uint32_t> table_;  // two ways per bucket; kEmpty where none
  int shift_ = 64;
};

}  // namespace delta
