// Anchors found and encoded in batches give the same command stream as all at once, and it
// rebuilds the new form: the batches bound what the anchors hold without changing the output.
#include <gtest/gtest.h>

#include <random>

#include "anchor_finder.h"
#include "diff_applier.h"
#include "gap_encoder.h"
#include "stream_writer.h"

namespace delta {
namespace {

mkupdate::Bytes EncodeInBatches(mkupdate::ByteView oldData, mkupdate::ByteView newData, size_t maxAnchors,
                                size_t& batches) {
  ResidentLimit resident(0, {});
  AnchorFinder finder(oldData, resident);
  finder.Index(nullptr);
  mkupdate::Bytes stream;
  StreamSink sink(stream);
  StreamWriter writer(newData, sink);
  const GapLimits limits{size_t(1) << 20, size_t(128) << 10};
  GapPosition position;
  batches = 0;
  do {
    size_t stoppedAt = 0;
    std::vector<Match> found = finder.Find(newData, position.newPosition, maxAnchors, nullptr, stoppedAt);
    EXPECT_LE(found.size(), maxAnchors);
    mkupdate::Status status =
        EncodeGaps(oldData, newData, found, stoppedAt, limits, resident, writer, nullptr, position);
    EXPECT_TRUE(status.ok()) << status.message();
    ++batches;
  } while (position.newPosition < newData.size);
  writer.End();
  return stream;
}

TEST(AnchorBatches, GiveTheSameStreamAsOneBatch) {
  std::mt19937 rng(8);
  mkupdate::Bytes oldData(3 << 20);
  for (auto& b : oldData) b = static_cast<uint8_t>(rng());
  mkupdate::Bytes newData = oldData;
  // A changed byte every 500 bytes: thousands of anchors, one between each two changes.
  for (size_t at = 250; at < newData.size(); at += 500) newData[at] ^= 0x5A;

  size_t oneBatch = 0, manyBatches = 0;
  mkupdate::Bytes whole = EncodeInBatches(oldData, newData, size_t(1) << 20, oneBatch);
  mkupdate::Bytes batched = EncodeInBatches(oldData, newData, 7, manyBatches);
  EXPECT_EQ(oneBatch, 1u);
  EXPECT_GT(manyBatches, 100u);
  EXPECT_TRUE(whole == batched);

  mkupdate::Bytes rebuilt;
  size_t consumed = 0;
  mkupdate::Status status =
      ApplyCommandStream(oldData.data(), oldData.size(), batched.data(), batched.size(), rebuilt, consumed);
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(consumed, batched.size());
  EXPECT_TRUE(rebuilt == newData);
}

}  // namespace
}  // namespace delta
