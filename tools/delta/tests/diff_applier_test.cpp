// The tool's applier refuses what the updater refuses: codes 247, 248 and 255, streams cut
// short, copies outside the old form, and headers that do not fit the old file.
#include <gtest/gtest.h>

#include "compression.h"
#include "diff_applier.h"
#include "diff_file.h"

namespace delta {
namespace {

struct StreamCase {
  const char* name;
  mkupdate::Bytes stream;
  bool ok;
  const char* expected;  // the result, or a part of the message
};

class CommandStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(CommandStream, GivesItsResultOrRefuses) {
  const StreamCase& c = GetParam();
  mkupdate::Bytes old(0x10010);
  for (size_t i = 0; i < old.size(); ++i) old[i] = static_cast<uint8_t>('a' + i % 26);
  old[0x10000] = 'X';
  mkupdate::Bytes out;
  size_t consumed = 0;
  mkupdate::Status status = ApplyCommandStream(old.data(), old.size(), c.stream.data(), c.stream.size(), out, consumed);
  ASSERT_EQ(status.ok(), c.ok) << status.message();
  if (c.ok) {
    EXPECT_EQ(std::string(out.begin(), out.end()), c.expected);
  } else {
    EXPECT_NE(status.message().find(c.expected), std::string::npos) << status.message();
  }
}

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
  mkupdate::Bytes stream = {249, 0, 0, 3, 0};
  uint32_t crc = mkupdate::Crc32(old.data(), old.size());
  mkupdate::Bytes out;
  EXPECT_TRUE(ApplyDifferenceFile(DiffFor(old, stream, 3, crc), old, out).ok());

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
  version2[8] = 2;
  EXPECT_NE(ApplyDifferenceFile(version2, old, out).message().find("version 2"), std::string::npos);
}

}  // namespace
}  // namespace delta
