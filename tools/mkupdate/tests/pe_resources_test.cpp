// The resource section read for rewriting: the stub's layout must be one that moving the
// sections behind the resources keeps whole, whatever its headers claim.
#include <gtest/gtest.h>

#include <functional>

#include "fake_executable.h"
#include "pe_resources.h"

namespace mkupdate {
namespace {

void Put32(Bytes& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

constexpr size_t kOptional = 0x98;
constexpr size_t kText = 0x178, kResources = 0x1A0;

TEST(PeResources, TheFakeStubIsReadAndWrittenBackAsItWas) {
  const Bytes stub = FakeExecutable();
  PeResources resources;
  Status status = PeResources::Read(stub, "stub.exe", resources);
  ASSERT_TRUE(status.ok()) << status.message();
  Bytes written;
  ASSERT_TRUE(resources.Write(written).ok());
  PeResources again;
  ASSERT_TRUE(PeResources::Read(written, "stub.exe", again).ok());
  EXPECT_EQ(again.Resources().size(), resources.Resources().size());
}

struct LayoutCase {
  const char* name;
  std::function<void(Bytes&)> spoil;
  const char* message;
};

class PeLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(PeLayout, IsRefusedWithItsReason) {
  Bytes stub = FakeExecutable();
  GetParam().spoil(stub);
  PeResources resources;
  Status status = PeResources::Read(stub, "stub.exe", resources);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.message().find(GetParam().message), std::string::npos) << status.message();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PeLayout,
    ::testing::Values(
        // 8 times 0x20000000 directories wraps to 0 in 32 bits.
        LayoutCase{"DirectoryCountThatWraps", [](Bytes& b) { Put32(b, kOptional + 92, 0x20000000); },
                   "the data directories are missing or lie outside the optional header"},
        LayoutCase{"FileAlignmentNotAPowerOfTwo", [](Bytes& b) { Put32(b, kOptional + 36, 0x300); },
                   "its file alignment 768 or section alignment 4096 is not a power of two"},
        LayoutCase{"FileAlignmentHuge", [](Bytes& b) { Put32(b, kOptional + 36, 0x80000000); }, "is not a power of two from 512"},
        LayoutCase{"SectionAlignmentBelowFile", [](Bytes& b) { Put32(b, kOptional + 32, 0x100); }, "is not a power of two from 512"},
        LayoutCase{"ResourcesOffTheirAlignment", [](Bytes& b) {
                     Put32(b, kResources + 12, 0x2100);
                     Put32(b, kOptional + 96 + 16, 0x2100);
                   }, "its resource section does not begin at its alignments"},
        LayoutCase{"SectionInFrontLiesBehind", [](Bytes& b) { Put32(b, kText + 20, 0x400); Put32(b, kText + 16, 0x200); },
                   "a section in front of the resources lies behind them in the file"},
        LayoutCase{"SectionInFrontOverlaps", [](Bytes& b) { Put32(b, kText + 8, 0x1800); },
                   "a section in front of the resources overlaps them"}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

}  // namespace
}  // namespace mkupdate
