// The tool's applier refuses what the updater refuses: codes 247, 248 and 255, streams cut
// short, copies outside the old form, and headers that do not fit the old file.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "compression.h"
#include "diff/diff_format.h"
#include "diff_applier.h"
#include "diff_file.h"

namespace delta {
namespace {

// Feeds the applier hand-written command streams, then whole difference files whose header is
// right or wrong in one field, and compares the result or a part of the message. DiffFor wraps a
// stream in a header, and PutCopy builds the copies of the large case. That last test first
// applies its file in the plain way, then gives the same bytes to ApplyDifferenceFileAgainst with
// one, three and eight threads.
struct StreamCase {
  const char* name;
  mkupdate::Bytes stream;
  bool ok;
  const char* expected;  // the result, or a part of the message
};

class CommandStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(CommandStream, GivesItsResultOrRefuses) {
  const StreamCase& c = GetParam();
  // 64 KiB and 16 bytes, so that offset 0x10000 exists, the first one that needs a four-byte
  // operand. The X put there occurs nowhere else, so a copy that loses the upper half of its
  // offset gives another letter.
  mkupdate::Bytes old(0x10010);
  for (size_t i = 0; i < old.size(); ++i) old[i] = static_cast<uint8_t>('a' + i % 26);
  old[0x10000] = 'X';
  mkupdate::Bytes out;
  size_t consumed = 0;
  mkupdate::Status status = ApplyCommandStream(old.data(), old.size(), c.stream.data(), c.stream.size(), out, consumed);
  // Stops here on a mismatch, since the checks below read either the result or the message,
  // depending on the outcome.
  ASSERT_EQ(status.ok(), c.ok) << status.message();
  if (c.ok) {
    EXPECT_EQ(std::string(out.begin(), out.end()), c.expected);
  } else {
    EXPECT_NE(status.message().find(c.expected), std::string::npos) << status.message();
  }
}

// Operands are big-endian, the offset before the length: {249, 0x00, 0x02, 3} copies three bytes
// from offset 2, "cde", and offset 0x19 = 25 gives "z" and then "a" as the alphabet starts again.
// CutOperands has five of the six bytes that code 251 takes. CopyOnePastTheEnd ends at 0x10000 +
// 0x11 = 0x10011, one more than the old form holds. CopyWithWrappingRange adds 2 to 0xFFFFFFFF,
// which in 32 bits would wrap to 1 and look like a range inside the old form.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandStream,
    ::testing::Values(
        StreamCase{"EndOnly", {0}, true, ""}, StreamCase{"Literal", {3, 'x', 'y', 'z', 0}, true, "xyz"},
        StreamCase{"CopyUshortUbyte", {249, 0x00, 0x02, 3, 0}, true, "cde"},
        StreamCase{"CopyUshortUshort", {250, 0x00, 0x19, 0x00, 2, 0}, true, "za"},
        StreamCase{"CopyUshortInt", {251, 0x00, 0x00, 0, 0, 0, 1, 0}, true, "a"},
        StreamCase{"CopyIntUbyte", {252, 0x00, 0x01, 0x00, 0x00, 1, 0}, true, "X"},
        StreamCase{"CopyIntUshort", {253, 0, 0, 0, 1, 0x00, 2, 0}, true, "bc"},
        StreamCase{"CopyIntInt", {254, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, ""},
        StreamCase{"Code247", {247, 0, 1, 'x', 0}, false, "refused code 247"},
        StreamCase{"Code248", {248, 0, 0, 0, 1, 'x', 0}, false, "refused code 248"},
        StreamCase{"Code255", {255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, false, "refused code 255"},
        StreamCase{"NoEndCode", {2, 'a', 'b'}, false, "before its end code"},
        StreamCase{"CutLiteral", {5, 'a', 'b'}, false, "inside literal data"},
        StreamCase{"CutOperands", {251, 0, 0, 0, 0, 1}, false, "inside a copy's operands"},
        StreamCase{"CopyOnePastTheEnd", {252, 0x00, 0x01, 0x00, 0x00, 0x11, 0}, false, "reaches past the old file"},
        StreamCase{"CopyWithWrappingRange", {254, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2, 0}, false, "reaches past"}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

// The old size and CRC come from the given old form, while the new size and CRC are written as
// passed, so a test can make a header that contradicts its stream.
mkupdate::Bytes DiffFor(const mkupdate::Bytes& old, const mkupdate::Bytes& stream, uint32_t newSize, uint32_t newCrc) {
  DiffFileInfo info;
  info.version = 1;
  info.oldSize = static_cast<uint32_t>(old.size());
  info.oldCrc = mkupdate::Crc32(old.data(), old.size());
  info.newSize = newSize;
  info.newCrc = newCrc;
  info.targetName = "a.bin";
  return WriteDiffFile(info, stream);
}

TEST(DifferenceFile, HeaderMustFitTheOldAndNewForms) {
  mkupdate::Bytes old = {'o', 'l', 'd'};
  // Copies three bytes from offset 0: the new form equals the old one, so a single CRC serves for
  // both.
  mkupdate::Bytes stream = {249, 0, 0, 3, 0};
  uint32_t crc = mkupdate::Crc32(old.data(), old.size());
  mkupdate::Bytes out;
  EXPECT_TRUE(ApplyDifferenceFile(DiffFor(old, stream, 3, crc), old, out).ok());

  // Same length as the old form, so the size check cannot tell them apart and the CRC has to.
  mkupdate::Bytes wrongOld = {'o', 'l', 'D'};
  EXPECT_NE(ApplyDifferenceFile(DiffFor(old, stream, 3, crc), wrongOld, out).message().find("CRC-32"),
            std::string::npos);
  EXPECT_NE(ApplyDifferenceFile(DiffFor(old, stream, 4, crc), old, out).message().find("header says 4"),
            std::string::npos);
  EXPECT_NE(ApplyDifferenceFile(DiffFor(old, stream, 3, crc + 1), old, out).message().find("new CRC"),
            std::string::npos);
  mkupdate::Bytes trailing = DiffFor(old, stream, 3, crc);
  trailing.push_back(0);
  EXPECT_NE(ApplyDifferenceFile(trailing, old, out).message().find("after its end code"), std::string::npos);
  mkupdate::Bytes version2 = DiffFor(old, stream, 3, crc);
  // Overwrites the version in the finished file, because DiffFor writes 1.
  version2[8] = 2;
  EXPECT_NE(ApplyDifferenceFile(version2, old, out).message().find("version 2"), std::string::npos);
}

// Takes the widest copy code whatever the values are, so that lengths of several MiB fit and no
// form has to be chosen. The shifts 24, 16, 8 and 0 put the high byte first.
void PutCopy(mkupdate::Bytes& stream, uint32_t offset, uint32_t length) {
  stream.push_back(diff::kCopyIntInt);
  for (uint32_t value : {offset, length}) {
    for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<uint8_t>(value >> shift));
  }
}

// A result of 20 MiB from copies that cross the ranges it is cut into, checked on one thread and
// on several against the applier that hands the result on.
TEST(DifferenceFile, AgainstTheNewFormOnThreadsAsInOnePiece) {
  std::mt19937 rng(7);
  mkupdate::Bytes old(size_t(20) << 20);
  for (uint8_t& byte : old) byte = static_cast<uint8_t>(rng());
  mkupdate::Bytes stream;
  PutCopy(stream, 0, 12u << 20);
  // Five literal commands of one byte each. They move the second copy to offset 12 MiB + 5 of the
  // result, so its old and new offsets differ.
  for (char c : std::string("hello")) stream.insert(stream.end(), {1, static_cast<uint8_t>(c)});
  PutCopy(stream, 12u << 20, 8u << 20);
  stream.push_back(diff::kEnd);
  mkupdate::Bytes result;
  {
    // The expected result is put together from the old form directly, not by the applier that is
    // under test.
    mkupdate::Bytes first(old.begin(), old.begin() + (12 << 20));
    result = first;
    for (char c : std::string("hello")) result.push_back(static_cast<uint8_t>(c));
    result.insert(result.end(), old.begin() + (12 << 20), old.end());
  }
  const uint32_t crc = mkupdate::Crc32(result.data(), result.size());
  const uint32_t size = static_cast<uint32_t>(result.size());
  mkupdate::Bytes applied;
  ASSERT_TRUE(ApplyDifferenceFile(DiffFor(old, stream, size, crc), old, applied).ok());
  ASSERT_EQ(applied, result);

  mkupdate::Bytes otherNew = result;
  // Lies in the part made by the second copy, beyond the five literal bytes.
  otherNew[(15 << 20) + 3] ^= 1;
  mkupdate::Bytes otherOld = old;
  // The header keeps the CRC of the unchanged old form, so this one must be refused even though
  // its size fits.
  otherOld[(17 << 20) + 9] ^= 1;
  mkupdate::Bytes trailing = DiffFor(old, stream, size, crc);
  trailing.push_back(0);
  struct Case {
    const char* name;
    mkupdate::Bytes diff;
    const mkupdate::Bytes* oldForm;
    const mkupdate::Bytes* newForm;
    bool same;
    const char* failure;  // part of the message, or null
  };
  const Case cases[] = {
      {"the result", DiffFor(old, stream, size, crc), &old, &result, true, nullptr},
      {"a new form with a byte changed", DiffFor(old, stream, size, crc), &old, &otherNew, false, nullptr},
      {"an old form with a byte changed", DiffFor(old, stream, size, crc), &otherOld, &result, false, "CRC-32"},
      {"a header's wrong new CRC", DiffFor(old, stream, size, crc + 1), &old, &result, false, "new CRC"},
      {"a header's larger size", DiffFor(old, stream, size + 1, crc), &old, &result, false, "header says"},
      {"bytes after the end code", trailing, &old, &result, false, "after its end code"},
  };
  for (const Case& c : cases) {
    for (unsigned threads : {1u, 3u, 8u}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
      // Starts as the opposite of the expected answer, so a call that never sets it fails the
      // check below.
      bool same = !c.same;
      size_t touched = 0;
      mkupdate::Status status = ApplyDifferenceFileAgainst(
          c.diff, *c.oldForm, *c.newForm, threads, [&](size_t bytes) { touched += bytes; }, same);
      if (c.failure != nullptr) {
        EXPECT_NE(status.message().find(c.failure), std::string::npos) << status.message();
        // After a refusal neither the answer nor the number of touched bytes is checked.
        continue;
      }
      ASSERT_TRUE(status.ok()) << status.message();
      EXPECT_EQ(same, c.same);
      // The reports add up to the old form once and the length of the result twice, here 60 MiB +
      // 10 bytes, for each thread count. The sum is the same when the new form differs in a byte,
      // so a difference must not cut the reports short.
      EXPECT_EQ(touched, old.size() + 2 * result.size());
    }
  }
}

}  // namespace
}  // namespace delta
