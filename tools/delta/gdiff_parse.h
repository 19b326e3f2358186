// The parse of a new file into literal runs and copies that costs least under a cost profile.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "match_finder.h"

namespace delta {

// Costs in sixteenths of a byte, so that bytes that compress well can weigh less.
struct CostProfile {
  uint32_t literalByte;  // each literal byte
  uint32_t literalCode;  // the code byte that opens a run of at most 246 literals
  uint32_t copyCode;     // the code byte of a copy
  uint32_t operandByte;  // each operand byte of a copy
};

// Literal bytes of executables compress better than copy operands, which are mostly offsets:
// the later profiles let literals weigh less, which trades short copies for literal runs.
inline constexpr CostProfile kCostProfiles[] = {
    {16, 16, 16, 16},
    {10, 16, 16, 16},
    {8, 8, 8, 12},
};
// The one profile parsed when a file is too large for a parse with each.
inline constexpr size_t kLargeFileCostProfile = 1;

struct Command {
  bool copy;
  uint32_t newStart;  // where its bytes go
  uint32_t length;
  uint32_t oldOffset;  // copies only
};

class StreamWriter;
// Writes the commands, whose newStart counts from newBase in the new file.
void WriteCommands(const std::vector<Command>& commands, size_t newBase, StreamWriter& writer);

// Encoded size of a copy's operands: 16-bit offsets below 64 KiB, 8/16/32-bit lengths.
uint32_t CopyOperandBytes(uint32_t oldOffset, uint32_t length);

// Shortest path over the new file: every byte either a literal or inside a copy of one of the
// matches (a match may be entered anywhere and is taken to its end or to a length-form limit).
std::vector<Command> ParseCheapest(const std::vector<Match>& matches, size_t newSize, const CostProfile& profile);

}  // namespace delta
