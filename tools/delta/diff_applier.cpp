// Command stream interpreter with big-endian operands, and the header checks around it.
#include "diff_applier.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "compression.h"
#include "diff/diff_format.h"

namespace delta {
namespace {

// Runs a command stream, handing each piece of the result to put(data, size, where its command
// begins in the stream); a failure from put stops it.
template <typename Put>
mkupdate::Status RunCommandStream(const uint8_t* oldData, size_t oldSize, const uint8_t* stream, size_t streamSize,
                                  size_t& consumed, Put put) {
  size_t pos = 0;
  while (true) {
    // Running out of bytes is an error even between two commands: only the end code finishes a
    // stream, so a file cut off at a command boundary is still caught.
    if (pos >= streamSize) return mkupdate::Status::Fail("command stream ends before its end code");
    const size_t command = pos;
    uint8_t code = stream[pos++];
    // The end code is tested before the literal range so that it can't be taken for a literal's
    // length. pos has already moved past it, so consumed counts the end code too.
    if (code == diff::kEnd) break;
    if (code <= diff::kMaxLiteral) {
      // The code itself is the literal's length, and the bytes follow it directly. Subtracting is
      // sound because pos never exceeds streamSize here; adding pos and code instead would need
      // its own thought about overflow.
      if (streamSize - pos < code) return mkupdate::Status::Fail("command stream ends inside literal data");
      mkupdate::Status given = put(stream + pos, code, command);
      if (!given.ok()) return given;
      pos += code;
      continue;
    }
    if (code < diff::kCopyUshortUbyte || code > diff::kCopyIntInt) {
      return mkupdate::Status::Fail("command stream holds the refused code " + std::to_string(code));
    }
    // The table gives the total operand bytes for each copy code. Checking them all at once lets
    // the reads of offset and length below go without further bounds checks.
    size_t operands = diff::kCopyOperandBytes[code - diff::kCopyUshortUbyte];
    if (streamSize - pos < operands) return mkupdate::Status::Fail("command stream ends inside a copy's operands");
    const uint8_t* p = stream + pos;
    pos += operands;
    bool wideOffset = code >= diff::kCopyIntUbyte;
    uint32_t offset = wideOffset ? mkupdate::GetBe32(p) : mkupdate::GetBe16(p);
    p += wideOffset ? 4 : 2;
    // The copy codes run in groups of three that share an offset width, and within a group the
    // length takes one, two or four bytes. For example, the code four past the first gives 4 % 3 =
    // 1, a two-byte length.
    int lengthForm = (code - diff::kCopyUshortUbyte) % 3;
    uint32_t length = lengthForm == 0 ? p[0] : lengthForm == 1 ? mkupdate::GetBe16(p) : mkupdate::GetBe32(p);
    // The sum is made in 64 bits because two 32-bit operands can wrap: offset 0xFFFFFFF0 with
    // length 0x20 would come to 0x10 in 32 bits and pass for a copy near the start of the old
    // form.
    if (uint64_t(offset) + length > oldSize) {
      return mkupdate::Status::Fail("copy of " + std::to_string(length) + " bytes at old offset " +
                                    std::to_string(offset) + " reaches past the old file");
    }
    // A copy is handed on as a pointer straight into the old form, with no buffer between, so the
    // old bytes must stay in place and unchanged while the stream runs.
    mkupdate::Status given = put(oldData + offset, length, command);
    if (!given.ok()) return given;
  }
  // Set only on success; after any failure the caller's value is as it was before the call.
  consumed = pos;
  return mkupdate::Status();
}

// Compares sizes only, which costs nothing, so that a wrong old file is usually turned away before
// its bytes are read for the CRC.
mkupdate::Status CheckOldForm(const DiffFileInfo& info, mkupdate::ByteView oldData) {
  if (info.oldSize != oldData.size) {
    return mkupdate::Status::Fail("old file has " + std::to_string(oldData.size) + " bytes, the difference expects " +
                                  std::to_string(info.oldSize));
  }
  return mkupdate::Status();
}

}  // namespace

// Applies a bare stream with no header, so neither sizes nor CRCs are compared here. The caller
// learns from consumed where the stream ended. out must not be the buffer behind oldData or
// stream, since it is cleared and grown while they are read; after a failure it holds the part
// made so far.
mkupdate::Status ApplyCommandStream(const uint8_t* oldData, size_t oldSize, const uint8_t* stream, size_t streamSize,
                                    mkupdate::Bytes& out, size_t& consumed) {
  out.clear();
  return RunCommandStream(oldData, oldSize, stream, streamSize, consumed,
                          [&out](const uint8_t* data, size_t size, size_t) {
                            mkupdate::PutBytes(out, data, size);
                            return mkupdate::Status();
                          });
}

// Hands out the result piece by piece while its CRC is still being built, so put sees bytes before
// they are proven. Whoever collects them must discard them unless the returned status is ok.
// touched is told of old bytes only, adding up to the old form's size.
mkupdate::Status ApplyDifferenceFile(mkupdate::ByteView diffFile, mkupdate::ByteView oldData, const ResultPieceFn& put,
                                     const std::function<void(size_t)>& touched) {
  DiffFileInfo info;
  mkupdate::Status read = ReadDiffFile(diffFile.data, diffFile.size, info);
  if (!read.ok()) return read;
  if (!(read = CheckOldForm(info, oldData)).ok()) return read;
  uint32_t oldCrc = 0;
  // The old form is read through once before any command runs, so a wrong old file of the right
  // size fails before put receives anything.
  for (size_t at = 0; at < oldData.size;) {
    size_t step = std::min(oldData.size - at, kResultPiece);
    oldCrc = mkupdate::Crc32Continue(oldCrc, oldData.data + at, step);
    at += step;
    if (touched) touched(step);
  }
  if (oldCrc != info.oldCrc) {
    return mkupdate::Status::Fail("old file's CRC-32 differs from the one the difference expects");
  }
  size_t consumed = 0;
  uint64_t size = 0;
  uint32_t crc = 0;
  mkupdate::Status applied =
      RunCommandStream(oldData.data, oldData.size, diffFile.data + info.streamOffset, diffFile.size - info.streamOffset,
                       consumed, [&](const uint8_t* data, size_t length, size_t) {
                         // A few commands can copy terabytes: stopped at the size promised.
                         if (length > info.newSize - size) {
                           return mkupdate::Status::Fail("result grows past the " + std::to_string(info.newSize) +
                                                         " bytes the header gives");
                         }
                         // One copy command can cover a very long run, so it is cut into pieces of
                         // at most kResultPiece. The CRC takes each piece just before put does,
                         // which keeps both in the order of the result.
                         for (size_t at = 0; at < length;) {
                           size_t step = std::min(length - at, kResultPiece);
                           crc = mkupdate::Crc32Continue(crc, data + at, step);
                           mkupdate::Status given = put(data + at, step);
                           if (!given.ok()) return given;
                           at += step;
                         }
                         // Added only after the check above, so size never passes info.newSize and
                         // the subtraction in that check can't wrap below zero.
                         size += length;
                         return mkupdate::Status();
                       });
  if (!applied.ok()) return applied;
  if (info.streamOffset + consumed != diffFile.size) {
    return mkupdate::Status::Fail("difference file has bytes after its end code");
  }
  // Growing too large was stopped on the way; what is left to catch here is a stream that ended
  // too soon.
  if (size != info.newSize) {
    return mkupdate::Status::Fail("result has " + std::to_string(size) + " bytes, the header says " +
                                  std::to_string(info.newSize));
  }
  if (crc != info.newCrc) return mkupdate::Status::Fail("result's CRC-32 differs from the header's new CRC");
  return mkupdate::Status();
}

namespace {

// Runs part(0) .. part(parts - 1), each on a thread of its own (the first on this one).
void OnThreads(unsigned parts, const std::function<void(unsigned)>& part) {
  // All threads are joined before returning, so part may refer to the caller's local variables.
  // With parts at 1 no thread is started and the work simply runs here.
  std::vector<std::thread> others;
  for (unsigned k = 1; k < parts; ++k) others.emplace_back(part, k);
  part(0);
  for (std::thread& other : others) other.join();
}

// A range of the result: where it begins and ends, and the command that holds its first byte
// (where it begins in the stream, and where its bytes begin in the result).
struct ResultRange {
  // The range is half open: end is the first byte after it. The first range keeps the zeros, as
  // the first command begins both the stream and the result.
  uint64_t begin = 0, end = 0;
  size_t command = 0;
  uint64_t commandStart = 0;
};

}  // namespace

// Works in two passes. The first walks the commands without touching the result's bytes, checks
// the sizes and notes where each range can start; the second reads the bytes in parallel. A result
// that matches the header but not newData is no failure: the status is ok and same is false.
mkupdate::Status ApplyDifferenceFileAgainst(mkupdate::ByteView diffFile, mkupdate::ByteView oldData,
                                            mkupdate::ByteView newData, unsigned threads,
                                            const std::function<void(size_t)>& touched, bool& same) {
  same = false;
  DiffFileInfo info;
  mkupdate::Status status = ReadDiffFile(diffFile.data, diffFile.size, info);
  if (!status.ok()) return status;
  if (!(status = CheckOldForm(info, oldData)).ok()) return status;
  const uint8_t* stream = diffFile.data + info.streamOffset;
  const size_t streamSize = diffFile.size - info.streamOffset;
  // One part for each full kResultPiece of the result, at least one and at most threads. A result
  // of five pieces with eight threads allowed gets five parts; an empty result still gets one, so
  // the old form's CRC is checked.
  const unsigned parts =
      static_cast<unsigned>(std::clamp<uint64_t>(info.newSize / kResultPiece, 1, std::max(1u, threads)));

  // First the commands alone, checked as the updater checks them, and where each range begins.
  std::vector<ResultRange> ranges(parts);
  // Rounded up so that the parts cover the whole result; the ends are then cut to newSize. Ten
  // bytes in three parts give a rangeSize of 4 and the ranges 0 to 4, 4 to 8 and 8 to 10.
  const uint64_t rangeSize = (info.newSize + parts - 1) / parts;
  for (unsigned k = 0; k < parts; ++k) {
    ranges[k].begin = std::min<uint64_t>(info.newSize, k * rangeSize);
    ranges[k].end = std::min<uint64_t>(info.newSize, (k + 1) * rangeSize);
  }
  uint64_t size = 0;
  unsigned next = 1;
  size_t consumed = 0;
  status = RunCommandStream(oldData.data, oldData.size, stream, streamSize, consumed,
                            [&](const uint8_t*, size_t length, size_t command) {
                              if (length > info.newSize - size) {
                                return mkupdate::Status::Fail("result grows past the " + std::to_string(info.newSize) +
                                                              " bytes the header gives");
                              }
                              // A loop rather than an if, because one command can hold the first
                              // byte of several ranges. With ranges beginning at 4 and 8 and
                              // commands of 3, 6 and 1 bytes, the second command covers 3 to 9, so
                              // both ranges get it with commandStart 3. A command that ends
                              // exactly at a range's beginning doesn't hold its first byte, hence
                              // the strict comparison.
                              for (; next < parts && size + length > ranges[next].begin; ++next) {
                                ranges[next].command = command;
                                ranges[next].commandStart = size;
                              }
                              size += length;
                              return mkupdate::Status();
                            });
  if (!status.ok()) return status;
  if (consumed != streamSize) return mkupdate::Status::Fail("difference file has bytes after its end code");
  if (size != info.newSize) {
    return mkupdate::Status::Fail("result has " + std::to_string(size) + " bytes, the header says " +
                                  std::to_string(info.newSize));
  }

  // Then each range of the old form and of the result on a thread of its own.
  std::mutex touchedMutex;
  // The callback runs on whichever thread did the work, but the lock lets only one call in at a
  // time, so it needs no locking of its own against these calls.
  const auto touch = [&](size_t bytes) {
    if (!touched) return;
    std::lock_guard<std::mutex> lock(touchedMutex);
    touched(bytes);
  };
  std::vector<uint32_t> oldCrcs(parts, 0), newCrcs(parts, 0);
  std::vector<uint64_t> oldSizes(parts, 0);
  // char rather than bool: vector<bool> packs its elements into shared words, and threads writing
  // neighbouring ones would race. Each thread writes only element k of these vectors.
  std::vector<char> equal(parts, 0);
  std::vector<mkupdate::Status> failures(parts);
  // The old form is split evenly by its own size. These ranges have nothing to do with those of
  // the result, whose copies may read from anywhere in the old form.
  const uint64_t oldRange = (oldData.size + parts - 1) / parts;
  OnThreads(parts, [&](unsigned k) {
    const uint64_t oldBegin = std::min<uint64_t>(oldData.size, k * oldRange);
    const uint64_t oldEnd = std::min<uint64_t>(oldData.size, (k + 1) * oldRange);
    oldSizes[k] = oldEnd - oldBegin;
    for (uint64_t at = oldBegin; at < oldEnd;) {
      const size_t step = static_cast<size_t>(std::min<uint64_t>(oldEnd - at, kResultPiece));
      oldCrcs[k] = mkupdate::Crc32Continue(oldCrcs[k], oldData.data + at, step);
      at += step;
      touch(step);
    }
    const ResultRange& range = ranges[k];
    // Starting from the size comparison also guards the memcmp below: when the sizes differ, alike
    // stays false and newData is never read, though the CRC is still computed.
    bool alike = newData.size == info.newSize;
    // The walk starts at the beginning of a command, which may lie before range.begin; the bytes
    // in front are skipped by the clipping below.
    uint64_t at = range.commandStart;
    size_t ignored = 0;
    // The walk ends, by a failure of its own making, once the range is done.
    const mkupdate::Status walked =
        RunCommandStream(oldData.data, oldData.size, stream + range.command, streamSize - range.command, ignored,
                         [&](const uint8_t* data, size_t length, size_t) {
                           // Keeps only the part of the command inside this range. For the range 4
                           // to 8 and a command covering 3 to 9, from is 4 and to is 8, and the
                           // bytes start at data + 1. Neighbouring ranges take the rest, so each
                           // byte of the result enters one CRC only.
                           const uint64_t from = std::max(at, range.begin), to = std::min(at + length, range.end);
                           for (uint64_t piece = from; piece < to;) {
                             const size_t step = static_cast<size_t>(std::min<uint64_t>(to - piece, kResultPiece));
                             const uint8_t* bytes = data + (piece - at);
                             newCrcs[k] = mkupdate::Crc32Continue(newCrcs[k], bytes, step);
                             alike = alike && std::memcmp(bytes, newData.data + piece, step) == 0;
                             piece += step;
                             // Counted twice, once for the result's bytes and once for the new
                             // form's, so a full run reports the old size plus twice the new size.
                             touch(2 * step);
                           }
                           at += length;
                           return at >= range.end ? mkupdate::Status::Fail("") : mkupdate::Status();
                         });
    // An ok status means the end code came before the range was filled. For an empty range that is
    // fine, as with an empty result whose stream is only the end code. Other failures of the walk
    // need no report, since the first pass has already run the same commands through the same
    // checks.
    if (walked.ok() && range.begin != range.end) failures[k] = mkupdate::Status::Fail("the command stream ended early");
    equal[k] = alike;
  });
  for (const mkupdate::Status& failure : failures) {
    if (!failure.ok()) return failure;
  }
  uint32_t oldCrc = 0, newCrc = 0;
  // The parts must be joined from first to last, each with its own length, because a CRC depends
  // on the order of the bytes and on how many follow.
  for (unsigned k = 0; k < parts; ++k) {
    oldCrc = mkupdate::Crc32Combine(oldCrc, oldCrcs[k], oldSizes[k]);
    newCrc = mkupdate::Crc32Combine(newCrc, newCrcs[k], ranges[k].end - ranges[k].begin);
  }
  if (oldCrc != info.oldCrc) {
    return mkupdate::Status::Fail("old file's CRC-32 differs from the one the difference expects");
  }
  if (newCrc != info.newCrc) return mkupdate::Status::Fail("result's CRC-32 differs from the header's new CRC");
  // Set only after every check has passed, so a failed status always comes with same as false.
  same = std::all_of(equal.begin(), equal.end(), [](char e) { return e != 0; });
  return mkupdate::Status();
}

// Collects the pieces in memory. On failure out may hold an unproven beginning of the result, so
// it is to be used only when the status is ok.
mkupdate::Status ApplyDifferenceFile(mkupdate::ByteView diffFile, mkupdate::ByteView oldData, mkupdate::Bytes& out) {
  out.clear();
  return ApplyDifferenceFile(diffFile, oldData, [&out](const uint8_t* data, size_t size) {
    mkupdate::PutBytes(out, data, size);
    return mkupdate::Status();
  });
}

// Compares the result with the new form byte for byte as the commands run, on this thread and
// without storing the result. It stops at the first piece that differs, and the header's CRCs play
// no part.
mkupdate::Status ProveDifferenceFile(mkupdate::ByteView diffFile, mkupdate::ByteView oldData,
                                     mkupdate::ByteView newData, const std::function<void(size_t)>& touched) {
  DiffFileInfo info;
  mkupdate::Status status = ReadDiffFile(diffFile.data, diffFile.size, info);
  if (!status.ok()) return status;
  if (!(status = CheckOldForm(info, oldData)).ok()) return status;
  if (info.newSize != newData.size) {
    return mkupdate::Status::Fail("the header gives the new form " + std::to_string(info.newSize) + " bytes, not " +
                                  std::to_string(newData.size));
  }
  size_t done = 0, consumed = 0;
  status = RunCommandStream(oldData.data, oldData.size, diffFile.data + info.streamOffset,
                            diffFile.size - info.streamOffset, consumed, [&](const uint8_t* data, size_t size, size_t) {
                              if (size > newData.size - done)
                                return mkupdate::Status::Fail("the result grows past the new form's end");
                              for (size_t at = 0; at < size;) {
                                // Pieces of 2 MiB keep progress flowing and narrow down the
                                // message. If a single command makes 6000000 bytes and byte
                                // 5000000 is wrong, the message names bytes 4194304 to 6000000.
                                size_t step = std::min<size_t>(size - at, size_t(2) << 20);
                                if (std::memcmp(data + at, newData.data + done + at, step) != 0) {
                                  return mkupdate::Status::Fail("the result differs from the new form within bytes " +
                                                                std::to_string(done + at) + " to " +
                                                                std::to_string(done + at + step));
                                }
                                at += step;
                                if (touched) touched(2 * step);
                              }
                              // done never passes newData.size, so the subtraction in the check
                              // above can't wrap and the comparison stays inside the new form.
                              done += size;
                              return mkupdate::Status();
                            });
  if (!status.ok()) return status;
  if (info.streamOffset + consumed != diffFile.size)
    return mkupdate::Status::Fail("difference file has bytes after its end code");
  // Every byte so far matched, but a stream may end early and leave only a correct beginning.
  if (done != newData.size) {
    return mkupdate::Status::Fail("the result has " + std::to_string(done) + " bytes, the new form " +
                                  std::to_string(newData.size));
  }
  return mkupdate::Status();
}

}  // namespace delta
