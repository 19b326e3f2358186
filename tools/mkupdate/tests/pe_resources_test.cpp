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

// The rewrite keeps the addresses in front of the resources: a directory there stays as it was.
TEST(PeResources, ADirectoryEndingWhereTheResourcesBeginIsKept) {
  Bytes stub = FakeExecutable();
  Put32(stub, kOptional + 96 + 8, 0x1E00);  // imports
  Put32(stub, kOptional + 96 + 12, 0x200);
  PeResources resources;
  Status status = PeResources::Read(stub, "stub.exe", resources);
  ASSERT_TRUE(status.ok()) << status.message();
  resources.Resources()[ResourceKey::Id(kResourceData)][ResourceKey::Id(7)][ResourceKey::Id(0)].bytes =
      Bytes(0x1800, 1);
  Bytes written;
  ASSERT_TRUE(resources.Write(written).ok());
  EXPECT_EQ(GetLe32(written.data() + kOptional + 96 + 8), 0x1E00u);
  EXPECT_EQ(GetLe32(written.data() + kOptional + 96 + 12), 0x200u);
  PeResources again;
  status = PeResources::Read(written, "stub.exe", again);
  ASSERT_TRUE(status.ok()) << status.message();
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
        LayoutCase{"FileAlignmentHuge", [](Bytes& b) { Put32(b, kOptional + 36, 0x80000000); },
                   "is not a power of two from 512"},
        LayoutCase{"SectionAlignmentBelowFile", [](Bytes& b) { Put32(b, kOptional + 32, 0x100); },
                   "is not a power of two from 512"},
        LayoutCase{"ResourcesOffTheirAlignment",
                   [](Bytes& b) {
                     Put32(b, kResources + 12, 0x2100);
                     Put32(b, kOptional + 96 + 16, 0x2100);
                   },
                   "its resource section does not begin at its alignments"},
        // The rewrite keeps every byte in front of the resources' place: the headers must lie
        // there, to the end of the section table at least, whatever their size claims.
        LayoutCase{"SectionOverTheSectionTable",
                   [](Bytes& b) {
                     Put32(b, kOptional + 60, 0);
                     Put32(b, kText + 20, 0);
                   },
                   "stub.exe: a section begins at byte 0, within its headers of 456 bytes"},
        LayoutCase{"EmptyResourcesAtTheHeaders",
                   [](Bytes& b) {
                     Put32(b, kResources + 16, 0);
                     Put32(b, kResources + 20, 0);
                   },
                   "stub.exe: a section begins at byte 0, within its headers of 512 bytes"},
        // Behind the resources' data but within their addresses, where the resources written reach.
        LayoutCase{"EmptyRelocationTableInTheResources", [](Bytes& b) { Put32(b, kOptional + 96 + 5 * 8, 0x2400); },
                   "stub.exe: its base relocation table lies in the resource section"},
        LayoutCase{"SectionInFrontLiesBehind",
                   [](Bytes& b) {
                     Put32(b, kText + 20, 0x400);
                     Put32(b, kText + 16, 0x200);
                   },
                   "a section in front of the resources lies behind them in the file"},
        LayoutCase{"EmptySectionInFrontLiesBehind",
                   [](Bytes& b) {
                     Put32(b, kText + 16, 0);
                     Put32(b, kText + 20, 0x600);
                   },
                   "a section in front of the resources lies behind them in the file"},
        LayoutCase{"SectionInFrontOverlaps", [](Bytes& b) { Put32(b, kText + 8, 0x1800); },
                   "a section in front of the resources overlaps them"},
        // Behind the resources, in no section: where a section moved there would come to lie.
        LayoutCase{"DirectoryBehindTheResources",
                   [](Bytes& b) {
                     Put32(b, kOptional + 96 + 6 * 8, 0x3000);
                     Put32(b, kOptional + 96 + 6 * 8 + 4, 0x1C);
                   },
                   "stub.exe: data directory 6 (28 bytes at address 12288) reaches its resource section at address "
                   "8192 or lies behind it; only the resources and the base relocations may lie there"},
        LayoutCase{"DirectoryRunningIntoTheResources",
                   [](Bytes& b) {
                     Put32(b, kOptional + 96 + 1 * 8, 0x1F00);
                     Put32(b, kOptional + 96 + 1 * 8 + 4, 0x200);
                   },
                   "data directory 1 (512 bytes at address 7936) reaches its resource section"},
        // The loader takes a directory with an address as present, whatever its size.
        LayoutCase{"DirectoryOfNoSizeInTheResources", [](Bytes& b) { Put32(b, kOptional + 96 + 12 * 8, 0x2010); },
                   "data directory 12 (0 bytes at address 8208) reaches its resource section"}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

}  // namespace
}  // namespace mkupdate
