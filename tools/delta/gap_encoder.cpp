// A gap's old windows: when the old bytes between its two anchors are few, one window over them
// and some bytes either side; otherwise one window after the anchor before and one before the
// anchor after, each as long as the gap at most. A gap at the start of the file looks at the
// start of the old file, one at the end at its end.
#include "gap_encoder.h"

#include <algorithm>

#include "gdiff_parse.h"
#include "suffix_index.h"

namespace delta {
namespace {

constexpr size_t kPad = 4096;             // old bytes around a window's expected place
constexpr size_t kSmallestSearched = 16;  // a shorter gap is taken as literal bytes

struct Range {
  size_t start, end;
};

std::vector<Range> WindowsFor(size_t after, size_t before, size_t gapLength, size_t oldSize, size_t maxWindow) {
  auto clip = [oldSize](size_t from, size_t to) { return Range{std::min(from, oldSize), std::min(to, oldSize)}; };
  size_t low = after > kPad ? after - kPad : 0;
  if (after <= before && before - after + 2 * kPad <= maxWindow) return {clip(low, before + kPad)};
  size_t reach = std::min(gapLength + kPad, maxWindow / 2);
  size_t beforeLow = before > reach ? before - reach : 0;
  Range first = clip(low, after + reach), second = clip(beforeLow, before + kPad);
  if (second.start <= first.end && first.start <= second.end) {
    Range joined{std::min(first.start, second.start), std::max(first.end, second.end)};
    if (joined.end - joined.start <= maxWindow) return {joined};
  }
  return {first, second};
}

class GapEncoder {
 public:
  GapEncoder(mkupdate::ByteView oldData, mkupdate::ByteView newData, const GapLimits& limits, ResidentLimit& resident,
             StreamWriter& writer, const std::function<void(int)>& progress)
      : old_(oldData), new_(newData), limits_(limits), resident_(resident), writer_(writer), progress_(progress) {}

  void Report(size_t position) const {
    if (progress_ && new_.size > 0) progress_(static_cast<int>(uint64_t(position) * 1000 / new_.size));
  }

  mkupdate::Status Encode(size_t from, size_t to, size_t oldAfter, size_t oldBefore) {
    if (to - from < kSmallestSearched || old_.size == 0) {
      writer_.Literal(from, to - from);
      return mkupdate::Status();
    }
    struct Window {
      Range range;
      SuffixIndex index;
      MatchFinderOptions options;
    };
    std::vector<Range> ranges = WindowsFor(oldAfter, oldBefore, to - from, old_.size, limits_.maxWindow);
    std::vector<Window> windows(ranges.size());
    for (size_t w = 0; w < ranges.size(); ++w) {
      resident_.Touched(ranges[w].end - ranges[w].start);
      windows[w].range = ranges[w];
      mkupdate::Status built = windows[w].index.Build(old_.data + ranges[w].start, ranges[w].end - ranges[w].start);
      if (!built.ok()) return built;
    }
    for (size_t chunk = from; chunk < to; chunk += limits_.chunk) {
      size_t chunkEnd = std::min(to, chunk + limits_.chunk);
      resident_.Touched(chunkEnd - chunk);
      std::vector<Match> matches;
      for (const Window& w : windows) {
        std::vector<Match> found = FindMatches(w.index, old_.data + w.range.start, w.range.end - w.range.start,
                                               new_.data + chunk, chunkEnd - chunk, w.options, mkupdate::ProgressFn());
        for (Match& m : found) m.oldStart += static_cast<uint32_t>(w.range.start);
        matches.insert(matches.end(), found.begin(), found.end());
      }
      if (windows.size() > 1) {
        std::sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
          return a.newStart != b.newStart ? a.newStart < b.newStart : a.oldStart < b.oldStart;
        });
      }
      WriteCommands(ParseCheapest(matches, chunkEnd - chunk, kCostProfiles[kLargeFileCostProfile]), chunk, writer_);
      Report(chunkEnd);
    }
    return mkupdate::Status();
  }

 private:
  mkupdate::ByteView old_, new_;
  GapLimits limits_;
  ResidentLimit& resident_;
  StreamWriter& writer_;
  const std::function<void(int)>& progress_;
};

}  // namespace

mkupdate::Status EncodeGaps(mkupdate::ByteView oldData, mkupdate::ByteView newData, const std::vector<Match>& anchors,
                            size_t to, const GapLimits& limits, ResidentLimit& resident, StreamWriter& writer,
                            const std::function<void(int)>& progress, GapPosition& position) {
  GapEncoder encoder(oldData, newData, limits, resident, writer, progress);
  for (size_t a = 0; a <= anchors.size(); ++a) {
    const bool last = a == anchors.size();
    // After the last anchor only the new file's end remains, whose old counterpart is the old end.
    size_t gapEnd = last ? to : anchors[a].newStart;
    size_t oldBefore = last ? oldData.size : anchors[a].oldStart;
    if (gapEnd > position.newPosition) {
      mkupdate::Status status = encoder.Encode(position.newPosition, gapEnd, position.oldAfter, oldBefore);
      if (!status.ok()) return status;
      position.newPosition = gapEnd;
    }
    if (last) break;
    const Match& anchor = anchors[a];
    writer.Copy(anchor.oldStart, anchor.newEnd - anchor.newStart);
    position.newPosition = anchor.newEnd;
    position.oldAfter = anchor.oldStart + (anchor.newEnd - anchor.newStart);
    encoder.Report(position.newPosition);
  }
  return mkupdate::Status();
}

}  // namespace delta
