// Candidate copies for the difference encoder: for the new file, ranges that occur in the old
// file, found with the suffix index and by re-trying recent alignments after a mismatch.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "progress.h"
#include "suffix_index.h"

namespace delta {

struct Match {
  uint32_t newStart;
  uint32_t newEnd;  // exclusive
  uint32_t oldStart;
};

struct MatchFinderOptions {
  uint32_t minLength = 4;         // shorter matches never pay for a copy command
  uint32_t searchTail = 16;       // search again once every known match ends within this
  uint32_t recentAlignments = 4;  // alignments re-tried after a mismatch
  uint32_t maxBackward = 4096;    // how far a found match is extended towards the start
  uint32_t filterBits = 27;  // largest filter of 4-byte prefixes (2^bits bits), 1 to 32; a small old file gets less
};

// Matches sorted by newStart (then by oldStart). Deterministic for the same input.
std::vector<Match> FindMatches(const SuffixIndex& index, const uint8_t* oldData, size_t oldSize, const uint8_t* newData,
                               size_t newSize, const MatchFinderOptions& options, const mkupdate::ProgressFn& progress);

}  // namespace delta
