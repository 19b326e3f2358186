// The generated case table against the host's ICU, unit by unit over the whole Basic
// Multilingual Plane: both builds fold names by the table, and it must be ICU's rule.
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include "upper_case_table.h"
#include "windows_names.h"

namespace mkupdate {
namespace {

TEST(UpperCaseTable, EveryUnitHasIcusSimpleUppercaseForm) {
  for (UChar32 unit = 0; unit <= 0xFFFF; ++unit) {
    UChar32 upper = u_toupper(unit);
    if (upper > 0xFFFF) upper = unit;
    ASSERT_EQ(UpperCaseOf(static_cast<uint16_t>(unit)), upper) << "U+" << std::hex << unit;
  }
}

TEST(UpperCaseTable, IsSortedWithoutRepeats) {
  for (size_t i = 1; i < kUpperCasePairCount; ++i) {
    ASSERT_LT(kUpperCasePairs[i - 1].unit, kUpperCasePairs[i].unit) << i;
  }
}

TEST(UpperCaseTable, FoldsNamesAsNtfsCompares) {
  struct Case {
    const char* name;
    const char* folded;
  } cases[] = {
      {"data/a.txt", "DATA/A.TXT"},
      {"ａｂｃ/αβγ.dat", "ＡＢＣ/ΑΒΓ.DAT"},
      {"straße", "STRAßE"},          // no one-unit uppercase form: stays
      {"ǅ", "Ǆ"},                    // titlecase to uppercase
      {"𐐨.txt", "𐐨.TXT"},            // beyond the BMP: a surrogate pair, as it is
      {"a\xC0\x80z", "A\xC0\x80Z"},  // not UTF-8: the bytes stay
  };
  for (const Case& c : cases) EXPECT_EQ(FoldCase(c.name), c.folded) << c.name;
}

}  // namespace
}  // namespace mkupdate
