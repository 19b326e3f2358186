// The simple uppercase form of each UTF-16 unit, the rule by which NTFS takes two names for the
// same file: a table generated once from ICU (case_table/), so that the Linux and the Windows
// mkupdate fold names alike without either linking ICU.
#pragma once
#include <cstddef>
#include <cstdint>

namespace mkupdate {

struct UpperCasePair {
  uint16_t unit;
  uint16_t upper;
};
extern const UpperCasePair kUpperCasePairs[];
extern const size_t kUpperCasePairCount;

// The unit itself when it has no other uppercase form.
uint16_t UpperCaseOf(uint16_t unit);

}  // namespace mkupdate
