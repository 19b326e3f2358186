/*
 * Derives a key name from a process id, and a neighbouring name from that.
 */
#include "tests/campaign/product_keys.h"

#include <cstdio>

namespace {

constexpr int kCopies = 8;

}  // namespace

std::string CampaignKeyName(DWORD processId) {
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08lX", static_cast<unsigned long>(processId));
  std::string name = "Campaign";
  // Repeating the digits multiplies differences: ids that differ in one hexadecimal digit give
  // names that differ in eight places.
  for (int copy = 0; copy < kCopies; ++copy) name += digits;
  return name;
}

std::string NeighbourKeyName(const std::string& keyName) {
  std::string neighbour = keyName;
  if (!neighbour.empty()) neighbour[0] ^= 0x04;  // "Campaign..." becomes "Gampaign..."
  return neighbour;
}
