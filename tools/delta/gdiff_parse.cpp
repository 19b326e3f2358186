// Forward dynamic programming: cost[i] is the cheapest encoding of the first i new bytes. A
// literal run pays its code byte once per 246 bytes; a copy pays its code and operand bytes.
// Copies run to the end of their match or to 255 or 65535 bytes, where a shorter length form
// starts; anything between costs the same commands as stopping at the match's end.
#include "gdiff_parse.h"

#include <algorithm>
#include <limits>

#include "diff/diff_format.h"
#include "stream_writer.h"

namespace delta {

void WriteCommands(const std::vector<Command>& commands, size_t newBase, StreamWriter& writer) {
  for (const Command& c : commands) {
    if (c.copy) {
      writer.Copy(c.oldOffset, c.length);
    } else {
      writer.Literal(newBase + c.newStart, c.length);
    }
  }
}

uint32_t CopyOperandBytes(uint32_t oldOffset, uint32_t length) {
  uint32_t offsetBytes = oldOffset <= 0xFFFF ? 2 : 4;
  uint32_t lengthBytes = length <= 0xFF ? 1 : length <= 0xFFFF ? 2 : 4;
  return offsetBytes + lengthBytes;
}

namespace {

// Marks a step that ends a literal run: no copy can start at this old offset, as the old file
// is shorter than 4 GiB.
constexpr uint32_t kLiteralStep = std::numeric_limits<uint32_t>::max();

// Per new position, 12 or 16 bytes: the cheapest cost so far, where the step that reaches it
// starts (a copy's start, or the start of the literal run that ends here) and a copy's old
// offset.
template <typename Cost>
std::vector<Command> Parse(const std::vector<Match>& matches, size_t newSize, const CostProfile& profile) {
  constexpr Cost kUnreached = std::numeric_limits<Cost>::max();
  std::vector<Cost> cost(newSize + 1, kUnreached);
  std::vector<uint32_t> stepFrom(newSize + 1, 0);
  std::vector<uint32_t> stepOld(newSize + 1, kLiteralStep);
  cost[0] = 0;

  std::vector<Match> active;
  size_t next = 0;
  for (size_t i = 0; i < newSize; ++i) {
    while (next < matches.size() && matches[next].newStart <= i) {
      if (matches[next].newEnd > i) active.push_back(matches[next]);
      ++next;
    }
    active.erase(std::remove_if(active.begin(), active.end(), [i](const Match& m) { return m.newEnd <= i; }),
                 active.end());
    const Cost here = cost[i];

    const size_t run = stepOld[i] != kLiteralStep ? 0 : i - stepFrom[i];  // 0 at the start
    const bool opensRun = run == 0 || run == diff::kMaxLiteral;
    const Cost literal = here + profile.literalByte + (opensRun ? profile.literalCode : 0);
    if (literal < cost[i + 1]) {
      cost[i + 1] = literal;
      stepFrom[i + 1] = opensRun ? static_cast<uint32_t>(i) : stepFrom[i];
      stepOld[i + 1] = kLiteralStep;
    }

    for (const Match& m : active) {
      uint32_t oldOffset = m.oldStart + static_cast<uint32_t>(i - m.newStart);
      uint32_t full = m.newEnd - static_cast<uint32_t>(i);
      for (uint32_t length : {full, std::min<uint32_t>(full, 0xFFFF), std::min<uint32_t>(full, 0xFF)}) {
        const Cost copy = here + profile.copyCode + Cost{profile.operandByte} * CopyOperandBytes(oldOffset, length);
        size_t end = i + length;
        if (copy < cost[end]) {
          cost[end] = copy;
          stepFrom[end] = static_cast<uint32_t>(i);
          stepOld[end] = oldOffset;
        }
      }
    }
  }

  std::vector<Command> commands;
  size_t pos = newSize;
  while (pos > 0) {
    const uint32_t start = stepFrom[pos];
    const uint32_t length = static_cast<uint32_t>(pos - start);
    if (stepOld[pos] != kLiteralStep) {
      commands.push_back(Command{true, start, length, stepOld[pos]});
    } else if (!commands.empty() && !commands.back().copy && commands.back().newStart == pos) {
      commands.back().newStart = start;
      commands.back().length += length;
    } else {
      commands.push_back(Command{false, start, length, 0});
    }
    pos = start;
  }
  std::reverse(commands.begin(), commands.end());
  return commands;
}

}  // namespace

std::vector<Command> ParseCheapest(const std::vector<Match>& matches, size_t newSize, const CostProfile& profile) {
  // No cost gets above every byte a literal that opens a run of its own, plus one copy; below
  // 4 GiB of sixteenths the costs fit 32 bits, which saves a third of the parse's memory.
  const uint64_t ceiling = uint64_t{newSize} * (profile.literalByte + profile.literalCode) + profile.copyCode +
                           uint64_t{profile.operandByte} * 8;
  if (ceiling < std::numeric_limits<uint32_t>::max()) return Parse<uint32_t>(matches, newSize, profile);
  return Parse<uint64_t>(matches, newSize, profile);
}

}  // namespace delta
