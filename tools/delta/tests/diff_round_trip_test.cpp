// Difference files made by the encoder rebuild the new file through the tool's own applier,
// for random pairs and for the corner cases of the command stream.
#include <gtest/gtest.h>

#include <random>

#include "compression.h"
#include "diff/diff_format.h"
#include "diff_applier.h"
#include "diff_file.h"
#include "gdiff_encoder.h"

namespace delta {
namespace {

// Makes old and new forms from seeded generators, so a failing pair comes back on the next run.
// MakeAndCheck encodes a pair, applies the difference file to the old form and compares the
// outcome with the new form; the tests here go through it. Where the kind of commands matters too,
// ParseStream walks the finished file and counts literals and copies.
mkupdate::Bytes RandomBytes(std::mt19937& rng, size_t size) {
  mkupdate::Bytes out(size);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// A new form made of the old form with scattered edits: replaced, inserted and removed bytes
// and moved blocks, like two builds of one program.
mkupdate::Bytes Edited(std::mt19937& rng, const mkupdate::Bytes& old, int edits) {
  mkupdate::Bytes out = old;
  // Removals can empty the form, and the modulo below needs a size above zero.
  for (int e = 0; e < edits && !out.empty(); ++e) {
    size_t at = rng() % out.size();
    switch (rng() % 4) {
      case 0:
        out[at] = static_cast<uint8_t>(rng());
        break;
      case 1: {
        mkupdate::Bytes ins = RandomBytes(rng, 1 + rng() % 40);
        out.insert(out.begin() + at, ins.begin(), ins.end());
        break;
      }
      case 2:
        // Removes 1 to 40 bytes, fewer near the end: at position 95 of 100 at most five go.
        out.erase(out.begin() + at, out.begin() + std::min(out.size(), at + 1 + rng() % 40));
        break;
      case 3: {
        size_t from = rng() % out.size();
        size_t n = std::min<size_t>(out.size() - from, rng() % 2000);
        // The block is taken out into its own vector, because a vector must not be given a range
        // of itself to insert. The original stays in place, so this edit repeats up to 1,999
        // bytes.
        mkupdate::Bytes block(out.begin() + from, out.begin() + from + n);
        out.insert(out.begin() + at, block.begin(), block.end());
        break;
      }
    }
  }
  return out;
}

struct Parsed {
  size_t literalBytes = 0;
  size_t copies = 0;
  uint32_t largestCopyOffset = 0;
  std::vector<uint8_t> codes;
};

Parsed ParseStream(const mkupdate::Bytes& diffFile) {
  DiffFileInfo info;
  EXPECT_TRUE(ReadDiffFile(diffFile.data(), diffFile.size(), info).ok());
  Parsed parsed;
  size_t pos = info.streamOffset;
  while (pos < diffFile.size()) {
    uint8_t code = diffFile[pos++];
    // Recorded before the end code breaks the loop, so the last entry tells whether the stream was
    // properly ended.
    parsed.codes.push_back(code);
    if (code == 0) break;
    if (code <= diff::kMaxLiteral) {
      parsed.literalBytes += code;
      pos += code;
      continue;
    }
    const uint8_t* p = diffFile.data() + pos;
    // Codes from 252 on carry a four-byte offset, 249 to 251 a two-byte one; the length that
    // follows is skipped with the other operands.
    uint32_t offset = code >= diff::kCopyIntUbyte ? mkupdate::GetBe32(p) : mkupdate::GetBe16(p);
    parsed.largestCopyOffset = std::max(parsed.largestCopyOffset, offset);
    ++parsed.copies;
    pos += diff::kCopyOperandBytes[code - diff::kCopyUshortUbyte];
  }
  return parsed;
}

// Uses EXPECT throughout, since the ASSERT macros of GoogleTest return without a value and cannot
// stand in a function that gives the file back.
mkupdate::Bytes MakeAndCheck(const mkupdate::Bytes& oldData, const mkupdate::Bytes& newData) {
  mkupdate::Bytes diffFile;
  mkupdate::Status status =
      MakeDifferenceFile(oldData, newData, 0x01D9000000000000ull, "Tarvo.EXE", mkupdate::ProgressFn(), diffFile);
  EXPECT_TRUE(status.ok()) << status.message();
  mkupdate::Bytes rebuilt;
  status = ApplyDifferenceFile(diffFile, oldData, rebuilt);
  EXPECT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(rebuilt, newData);
  return diffFile;
}

TEST(DiffRoundTrip, RandomPairsRebuildTheNewFile) {
  std::mt19937 rng(20240517);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    // The first 20 rounds stay below 3,000 bytes and the others below 300,000; a size of 0 can
    // come up, and Edited then returns an empty form.
    size_t size = rng() % (round < 20 ? 3000 : 300000);
    mkupdate::Bytes oldData = RandomBytes(rng, size);
    mkupdate::Bytes newData = round % 5 == 0 ? RandomBytes(rng, rng() % 5000) : Edited(rng, oldData, 1 + rng() % 60);
    MakeAndCheck(oldData, newData);
  }
}

TEST(DiffRoundTrip, EditedFileIsMostlyCopies) {
  std::mt19937 rng(7);
  mkupdate::Bytes oldData = RandomBytes(rng, 200000);
  mkupdate::Bytes newData = Edited(rng, oldData, 20);
  mkupdate::Bytes diffFile = MakeAndCheck(oldData, newData);
  // Twenty edits bring in at most 20 * 40 = 800 new bytes, as repeated blocks can be copied; the
  // rest of the limit is for commands and the header.
  EXPECT_LT(diffFile.size(), 3000u);
}

enum class NewForm { kEmpty, kIdentical, kReorderedBlocks, kUnrelated };

struct CornerCase {
  const char* name;
  size_t oldSize;
  NewForm form;
};

class DiffCornerCase : public ::testing::TestWithParam<CornerCase> {};

TEST_P(DiffCornerCase, RebuildsTheNewFile) {
  const CornerCase& c = GetParam();
  std::mt19937 rng(99);
  mkupdate::Bytes oldData = RandomBytes(rng, c.oldSize);
  mkupdate::Bytes newData;
  switch (c.form) {
    case NewForm::kEmpty:
      break;
    case NewForm::kIdentical:
      newData = oldData;
      break;
    case NewForm::kReorderedBlocks:
      for (size_t block = 4; block-- > 0;) {
        size_t from = oldData.size() / 4 * block;
        // The quarters are rounded down, so up to three bytes at the end of the old form are left
        // out: 17,827,026 bytes leave out two.
        newData.insert(newData.end(), oldData.begin() + from, oldData.begin() + from + oldData.size() / 4);
      }
      break;
    case NewForm::kUnrelated:
      newData = RandomBytes(rng, 1000);
      break;
  }
  mkupdate::Bytes diffFile = MakeAndCheck(oldData, newData);
  Parsed parsed = ParseStream(diffFile);
  ASSERT_FALSE(parsed.codes.empty());
  EXPECT_EQ(parsed.codes.back(), diff::kEnd);
  switch (c.form) {
    case NewForm::kEmpty:
      EXPECT_EQ(parsed.codes.size(), 1u);
      break;
    case NewForm::kIdentical:
      EXPECT_EQ(parsed.literalBytes, 0u);
      EXPECT_EQ(parsed.copies, 1u);
      break;
    case NewForm::kReorderedBlocks:
      EXPECT_EQ(parsed.literalBytes, 0u);
      EXPECT_EQ(parsed.copies, 4u);
      // The new form begins with the last quarter of the old one. For 60,000 bytes that is offset
      // 45,000, which fits two bytes; for 400,000 it is 300,000, which needs four.
      EXPECT_GE(parsed.largestCopyOffset, oldData.size() / 4 * 3);
      break;
    case NewForm::kUnrelated:
      // The case that uses this form has an empty old file, so there is nothing to copy from and
      // no chance match can upset the count.
      EXPECT_EQ(parsed.copies, 0u);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DiffCornerCase,
    ::testing::Values(CornerCase{"EmptyOld", 0, NewForm::kUnrelated}, CornerCase{"EmptyNew", 5000, NewForm::kEmpty},
                      CornerCase{"BothEmpty", 0, NewForm::kEmpty}, CornerCase{"Identical", 70000, NewForm::kIdentical},
                      CornerCase{"OnlyCopiesBelow64KiB", 60000, NewForm::kReorderedBlocks},
                      CornerCase{"OnlyCopiesAbove64KiB", 400000, NewForm::kReorderedBlocks},
                      CornerCase{"OnlyCopiesAbove16MiB", (size_t(17) << 20) + 1234, NewForm::kReorderedBlocks}),
    [](const ::testing::TestParamInfo<CornerCase>& info) { return info.param.name; });

TEST(DiffRoundTrip, SameInputGivesTheSameBytes) {
  std::mt19937 rng(3);
  mkupdate::Bytes oldData = RandomBytes(rng, 100000);
  mkupdate::Bytes newData = Edited(rng, oldData, 30);
  // Encodes the same pair twice, so output that depends on anything but the input shows up here.
  EXPECT_EQ(MakeAndCheck(oldData, newData), MakeAndCheck(oldData, newData));
}

}  // namespace
}  // namespace delta
