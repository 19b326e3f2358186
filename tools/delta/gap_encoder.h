// Encoding of files too large for one suffix array: each anchor becomes a copy; the bytes
// between two anchors are searched in windows of the old file around where they would lie
// (after the anchor before, before the anchor after), with the suffix index and the match
// finder, and parsed in chunks, so the work holds a window and a chunk at a time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "byte_io.h"
#include "match_finder.h"
#include "resident_limit.h"
#include "status.h"
#include "stream_writer.h"

namespace delta {

struct GapLimits {
  size_t maxWindow;  // old bytes indexed at once
  size_t chunk;      // new bytes parsed at once
};

// Where the encoding stands: the new bytes before newPosition are written, and oldAfter is
// where in the old file the last anchor ended.
struct GapPosition {
  size_t newPosition = 0;
  size_t oldAfter = 0;
};

// Writes the commands (without the end code) for the new bytes from position.newPosition to
// `to`, where the anchors lie, and moves position there; `to` is the end of the last anchor or
// of the new file. progress takes the per mille of the new file done.
mkupdate::Status EncodeGaps(mkupdate::ByteView oldData, mkupdate::ByteView newData, const std::vector<Match>& anchors,
                            size_t to, const GapLimits& limits, ResidentLimit& resident, StreamWriter& writer,
                            const std::function<void(int)>& progress, GapPosition& position);

}  // namespace delta
