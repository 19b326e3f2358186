// Encoding: one match search, then a cheapest parse for each cost profile; the stream that
// compresses smallest with zlib level 9 wins (ties: the earlier profile), so the output is
// the same on every run.
#include "gdiff_encoder.h"

#include <algorithm>
#include <limits>
#include <thread>

#include "compression.h"
#include "diff/diff_format.h"
#include "diff_applier.h"
#include "gdiff_parse.h"
#include "match_finder.h"
#include "suffix_index.h"

namespace mkupdate {
namespace {

// Literal bytes of executables compress better than copy operands, which are mostly offsets:
// the later profiles let literals weigh less, which trades short copies for literal runs.
constexpr CostProfile kProfiles[] = {
    {16, 16, 16, 16},
    {10, 16, 16, 16},
    {8, 8, 8, 12},
};

Bytes Emit(const std::vector<Command>& commands, ByteView newData, uint32_t& copyCount) {
  Bytes out;
  copyCount = 0;
  for (const Command& c : commands) {
    if (!c.copy) {
      for (uint32_t done = 0; done < c.length;) {
        uint32_t n = std::min<uint32_t>(c.length - done, diff::kMaxLiteral);
        out.push_back(static_cast<uint8_t>(n));
        PutBytes(out, newData.data + c.newStart + done, n);
        done += n;
      }
      continue;
    }
    ++copyCount;
    bool wideOffset = c.oldOffset > 0xFFFF;
    int lengthForm = c.length <= 0xFF ? 0 : c.length <= 0xFFFF ? 1 : 2;
    out.push_back(static_cast<uint8_t>((wideOffset ? diff::kCopyIntUbyte : diff::kCopyUshortUbyte) + lengthForm));
    if (wideOffset) {
      PutBe32(out, c.oldOffset);
    } else {
      PutBe16(out, static_cast<uint16_t>(c.oldOffset));
    }
    if (lengthForm == 0) {
      out.push_back(static_cast<uint8_t>(c.length));
    } else if (lengthForm == 1) {
      PutBe16(out, static_cast<uint16_t>(c.length));
    } else {
      PutBe32(out, c.length);
    }
  }
  out.push_back(diff::kEnd);
  return out;
}

constexpr size_t kParallelParseLimit = size_t(64) << 20;
constexpr size_t kLargeFileProfile = 1;

bool FitsIn32Bits(size_t size) { return size <= std::numeric_limits<uint32_t>::max(); }

}  // namespace

Status EncodeDifference(ByteView oldData, ByteView newData, const ProgressFn& progress,
                        EncodedDifference& result) {
  if (!FitsIn32Bits(oldData.size) || !FitsIn32Bits(newData.size)) {
    return Status::Fail("files of 4 GiB or more cannot be described by a difference file");
  }
  // Progress: sorting the old file's suffixes 0-30%, the match search 30-70%, the parses 70-100%.
  if (progress) progress(0);
  SuffixIndex index;
  Status built = index.Build(oldData.data, oldData.size);
  if (!built.ok()) return built;
  MatchFinderOptions options;
  ProgressFn searchProgress;
  if (progress) searchProgress = [&progress](int perMille) { progress(300 + perMille * 4 / 10); };
  std::vector<Match> matches = FindMatches(index, oldData.data, oldData.size, newData.data,
                                           newData.size, options, searchProgress);

  constexpr size_t kProfileCount = sizeof(kProfiles) / sizeof(kProfiles[0]);
  struct Candidate {
    Bytes stream;
    uint32_t copyCount = 0;
    size_t compressed = 0;
  };
  if (progress) progress(700);
  std::vector<Candidate> candidates(kProfileCount);
  auto parse = [&](size_t p) {
    Candidate& c = candidates[p];
    c.stream = Emit(ParseCheapest(matches, newData.size, kProfiles[p]), newData, c.copyCount);
    c.compressed = CompressZlib(c.stream.data(), c.stream.size()).size();
  };
  // The parses are independent; side by side they take the time of one. Each holds 12 to 16
  // bytes per new byte, so a large file gets one parse only, with the middle profile.
  if (newData.size <= kParallelParseLimit) {
    std::vector<std::thread> threads;
    for (size_t p = 0; p < kProfileCount; ++p) threads.emplace_back(parse, p);
    for (std::thread& t : threads) t.join();
  } else {
    parse(kLargeFileProfile);
  }
  size_t best = newData.size <= kParallelParseLimit ? 0 : kLargeFileProfile;
  for (size_t p = 0; p < kProfileCount; ++p) {
    if (!candidates[p].stream.empty() && candidates[p].compressed < candidates[best].compressed) best = p;
  }
  result.stream = std::move(candidates[best].stream);
  result.toolData.encoderRevision = kEncoderRevision;
  result.toolData.profile = static_cast<uint8_t>(best);
  result.toolData.searchTail = static_cast<uint8_t>(options.searchTail);
  result.toolData.copyCount = candidates[best].copyCount;
  if (progress) progress(1000);
  return Status();
}

Status MakeDifferenceFile(ByteView oldData, ByteView newData, uint64_t newTime,
                          const std::string& targetName, const ProgressFn& progress, Bytes& diffFile) {
  if (targetName.empty() || targetName.size() > 259) {
    return Status::Fail("target name must have 1 to 259 bytes");
  }
  if (targetName.find('\0') != std::string::npos) return Status::Fail("target name holds a zero byte");
  EncodedDifference encoded;
  Status status = EncodeDifference(oldData, newData, progress, encoded);
  if (!status.ok()) return status;
  DiffFileInfo info;
  info.version = diff::kMaxVersion;
  info.oldSize = static_cast<uint32_t>(oldData.size);
  info.newSize = static_cast<uint32_t>(newData.size);
  info.oldCrc = Crc32(oldData.data, oldData.size);
  info.newCrc = Crc32(newData.data, newData.size);
  info.toolData = encoded.toolData;
  info.newTime = newTime;
  info.targetName = targetName;
  diffFile = WriteDiffFile(info, encoded.stream);

  Bytes rebuilt;
  Status applied = ApplyDifferenceFile(diffFile, oldData, rebuilt);
  if (!applied.ok()) return Status::Fail("encoder fault, the difference does not apply: " + applied.message());
  if (rebuilt.size() != newData.size || !std::equal(rebuilt.begin(), rebuilt.end(), newData.data)) return Status::Fail("encoder fault, the difference does not rebuild the new file");
  return Status();
}

}  // namespace mkupdate
