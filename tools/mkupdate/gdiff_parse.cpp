// Forward dynamic programming: cost[i] is the cheapest encoding of the first i new bytes. A
// literal run pays its code byte once per 246 bytes; a copy pays its code and operand bytes.
// Copies run to the end of their match or to 255 or 65535 bytes, where a shorter length form
// starts; anything between costs the same commands as stopping at the match's end.
#include "gdiff_parse.h"

#include <algorithm>
#include <limits>

#include "diff/diff_format.h"

namespace mkupdate {

uint32_t CopyOperandBytes(uint32_t oldOffset, uint32_t length) {
  uint32_t offsetBytes = oldOffset <= 0xFFFF ? 2 : 4;
  uint32_t lengthBytes = length <= 0xFF ? 1 : length <= 0xFFFF ? 2 : 4;
  return offsetBytes + lengthBytes;
}

std::vector<Command> ParseCheapest(const std::vector<Match>& matches, size_t newSize,
                                   const CostProfile& profile) {
  constexpr uint64_t kUnreached = std::numeric_limits<uint64_t>::max();
  std::vector<uint64_t> cost(newSize + 1, kUnreached);
  std::vector<uint8_t> runLength(newSize + 1, 0);  // literals ending here, 0 after a copy
  std::vector<uint32_t> copyFrom(newSize + 1, 0);  // for copies: where it started
  std::vector<uint32_t> copyOld(newSize + 1, 0);   // for copies: its old offset
  cost[0] = 0;

  std::vector<Match> active;
  size_t next = 0;
  for (size_t i = 0; i < newSize; ++i) {
    while (next < matches.size() && matches[next].newStart <= i) {
      if (matches[next].newEnd > i) active.push_back(matches[next]);
      ++next;
    }
    active.erase(std::remove_if(active.begin(), active.end(),
                                [i](const Match& m) { return m.newEnd <= i; }),
                 active.end());
    uint64_t here = cost[i];

    uint8_t run = runLength[i];
    bool opensRun = run == 0 || run == diff::kMaxLiteral;
    uint64_t literal = here + profile.literalByte + (opensRun ? profile.literalCode : 0);
    if (literal < cost[i + 1]) {
      cost[i + 1] = literal;
      runLength[i + 1] = opensRun ? 1 : static_cast<uint8_t>(run + 1);
    }

    for (const Match& m : active) {
      uint32_t oldOffset = m.oldStart + static_cast<uint32_t>(i - m.newStart);
      uint32_t full = m.newEnd - static_cast<uint32_t>(i);
      for (uint32_t length : {full, std::min<uint32_t>(full, 0xFFFF), std::min<uint32_t>(full, 0xFF)}) {
        uint64_t copy = here + profile.copyCode +
                        uint64_t(profile.operandByte) * CopyOperandBytes(oldOffset, length);
        size_t end = i + length;
        if (copy < cost[end]) {
          cost[end] = copy;
          runLength[end] = 0;
          copyFrom[end] = static_cast<uint32_t>(i);
          copyOld[end] = oldOffset;
        }
      }
    }
  }

  std::vector<Command> commands;
  size_t pos = newSize;
  while (pos > 0) {
    if (runLength[pos] == 0) {
      uint32_t start = copyFrom[pos];
      commands.push_back(Command{true, start, static_cast<uint32_t>(pos - start), copyOld[pos]});
      pos = start;
    } else {
      uint32_t start = static_cast<uint32_t>(pos - runLength[pos]);
      if (!commands.empty() && !commands.back().copy && commands.back().newStart == pos) {
        commands.back().newStart = start;
        commands.back().length += runLength[pos];
      } else {
        commands.push_back(Command{false, start, runLength[pos], 0});
      }
      pos = start;
    }
  }
  std::reverse(commands.begin(), commands.end());
  return commands;
}

}  // namespace mkupdate
