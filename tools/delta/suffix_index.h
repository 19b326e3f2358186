// Suffix array of an old file (libdivsufsort) and the longest-match search over it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "status.h"

namespace delta {

struct LongestMatch {
  uint32_t oldOffset = 0;
  uint32_t length = 0;
};

class SuffixIndex {
 public:
  // The text must outlive the index. Texts of 2 GiB or more are refused (32-bit suffix array).
  mkupdate::Status Build(const uint8_t* text, size_t size);

  // Longest prefix of needle[0, size) that occurs in the text; among equally long ones the
  // first found by the binary search, so the answer is the same on every run.
  LongestMatch Find(const uint8_t* needle, size_t size) const;

 private:
  const uint8_t* text_ = nullptr;
  size_t size_ = 0;
  std::vector<int32_t> suffixes_;
};

}  // namespace delta
