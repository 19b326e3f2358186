// A small seeded random source whose sequence is the same on every platform and library, so that
// a campaign's seed and variant number name one input for good.
#pragma once
#include <cstdint>

class RandomSource {
 public:
  explicit RandomSource(uint64_t seed) : m_state(seed) {}

  // splitmix64: every seed, also 0, gives a full-period, well-mixed sequence.
  uint64_t Next() {
    uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A number below bound (bound > 0).
  uint64_t Below(uint64_t bound) { return Next() % bound; }
  bool Chance(unsigned percent) { return Below(100) < percent; }

 private:
  uint64_t m_state;
};

// One seed from several numbers, for a variant's own source.
inline uint64_t MixSeed(uint64_t a, uint64_t b, uint64_t c) {
  RandomSource source(a ^ (b * 0xD1B54A32D192ED03ull) ^ (c * 0xABC98388FB8FAC03ull));
  return source.Next();
}
