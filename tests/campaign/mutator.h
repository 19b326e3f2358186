// Turns valid samples into damaged variants, deterministically: variant n of a seed is always
// the same bytes. First every sample's systematic variants (a cut at every boundary; every size
// and count field at 0, 1, its maximum and just past the data), then random damage (bit flips,
// bytes set to 0x00 or 0xFF, fields set to edge values, cuts, and mixtures of these).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tests/campaign/sample.h"

struct Variant {
  size_t sample;  // index into the samples
  Bytes bytes;
  std::string description;  // what was done, for the report of a failing variant
};

class Mutator {
 public:
  Mutator(std::vector<Sample> samples, uint64_t seed);

  const std::vector<Sample>& Samples() const { return m_samples; }
  Variant Make(uint64_t index) const;
  // How many systematic variants the samples have together.
  size_t SystematicCount() const;

 private:
  struct Systematic {
    bool cut;
    size_t where;  // cut: the length kept; field: the field's index
    uint64_t value;
  };

  void MutateRandomly(const Sample& sample, uint64_t index, Variant& variant) const;
  void MutateOnce(const Sample& sample, class RandomSource& random, bool mayCut, Variant& variant) const;

  std::vector<Sample> m_samples;
  std::vector<std::vector<Systematic>> m_systematic;
  uint64_t m_seed;
};
