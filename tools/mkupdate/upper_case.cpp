// Lookup in the generated table, sorted by unit.
#include <algorithm>

#include "upper_case_table.h"

namespace mkupdate {

uint16_t UpperCaseOf(uint16_t unit) {
  const UpperCasePair* end = kUpperCasePairs + kUpperCasePairCount;
  const UpperCasePair* found =
      std::lower_bound(kUpperCasePairs, end, unit, [](const UpperCasePair& pair, uint16_t u) { return pair.unit < u; });
  return found != end && found->unit == unit ? found->upper : unit;
}

}  // namespace mkupdate
