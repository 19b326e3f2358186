// Encoding: one match search, then a cheapest parse for each cost profile; the stream that
// compresses smallest as shipped wins (ties: the earlier profile), so the output is
// the same on every run.
#include "gdiff_encoder.h"

#include <algorithm>
#include <limits>
#include <thread>

#include "compression.h"
#include "diff/diff_format.h"
#include "gdiff_parse.h"
#include "match_finder.h"
#include "stream_writer.h"
#include "suffix_index.h"

namespace delta {
namespace {

mkupdate::Bytes Emit(const std::vector<Command>& commands, mkupdate::ByteView newData, uint32_t& copyCount) {
  mkupdate::Bytes out;
  StreamSink sink(out);
  StreamWriter writer(newData, sink);
  WriteCommands(commands, 0, writer);
  writer.End();
  copyCount = writer.copyCount();
  return out;
}

constexpr size_t kParallelParseLimit = size_t(64) << 20;

bool FitsIn32Bits(size_t size) { return size <= std::numeric_limits<uint32_t>::max(); }

}  // namespace

mkupdate::Status EncodeDifference(mkupdate::ByteView oldData, mkupdate::ByteView newData,
                                  const mkupdate::ProgressFn& progress, EncodedDifference& result) {
  if (!FitsIn32Bits(oldData.size) || !FitsIn32Bits(newData.size)) {
    return mkupdate::Status::Fail("files of 4 GiB or more cannot be described by a difference file");
  }
  // Progress: sorting the old file's suffixes 0-30%, the match search 30-70%, the parses 70-100%.
  if (progress) progress(0);
  SuffixIndex index;
  mkupdate::Status built = index.Build(oldData.data, oldData.size);
  if (!built.ok()) return built;
  MatchFinderOptions options;
  mkupdate::ProgressFn searchProgress;
  if (progress) searchProgress = [&progress](int perMille) { progress(300 + perMille * 4 / 10); };
  std::vector<Match> matches =
      FindMatches(index, oldData.data, oldData.size, newData.data, newData.size, options, searchProgress);

  constexpr size_t kProfileCount = sizeof(kCostProfiles) / sizeof(kCostProfiles[0]);
  struct Candidate {
    mkupdate::Bytes stream;
    uint32_t copyCount = 0;
    size_t compressed = 0;
  };
  if (progress) progress(700);
  std::vector<Candidate> candidates(kProfileCount);
  auto parse = [&](size_t p) {
    Candidate& c = candidates[p];
    c.stream = Emit(ParseCheapest(matches, newData.size, kCostProfiles[p]), newData, c.copyCount);
    c.compressed = mkupdate::CompressZlib(c.stream.data(), c.stream.size()).size();
  };
  // The parses are independent; side by side they take the time of one. Each holds 12 to 16
  // bytes per new byte, so a large file gets one parse only, with the middle profile.
  if (newData.size <= kParallelParseLimit) {
    std::vector<std::thread> threads;
    for (size_t p = 0; p < kProfileCount; ++p) threads.emplace_back(parse, p);
    for (std::thread& t : threads) t.join();
  } else {
    parse(kLargeFileCostProfile);
  }
  size_t best = newData.size <= kParallelParseLimit ? 0 : kLargeFileCostProfile;
  for (size_t p = 0; p < kProfileCount; ++p) {
    if (!candidates[p].stream.empty() && candidates[p].compressed < candidates[best].compressed) best = p;
  }
  result.stream = std::move(candidates[best].stream);
  result.toolData.encoderRevision = kEncoderRevision;
  result.toolData.profile = static_cast<uint8_t>(best);
  result.toolData.searchTail = static_cast<uint8_t>(options.searchTail);
  result.toolData.copyCount = candidates[best].copyCount;
  if (progress) progress(1000);
  return mkupdate::Status();
}

}  // namespace delta
