// Package bytes at the offsets of the shared layouts: block container, directory header,
// entries (stored or compressed, at most the entry size each), the offset trailer; and the
// checks on the updater executable used as the stub.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>

#include "archive_writer.h"
#include "compression.h"
#include "fake_executable.h"
#include "package/archive_format.h"
#include "package/container_format.h"
#include "package_reader.h"
#include "temp_dir.h"

namespace mkupdate {
namespace {

// The 5000 equal bytes compress well, but the test fixes only the layout and the round trip, not a
// compressed size.
TEST(Container, HeaderThenOneZlibStream) {
  std::string text(5000, 'a');
  Bytes c = EncodeContainer(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  ASSERT_GT(c.size(), container::kHeaderSize);
  EXPECT_EQ(std::string(c.begin(), c.begin() + 4), "MWC\x1A");
  // The same four bytes as above, now read as a little-endian number: text and constant must
  // agree.
  EXPECT_EQ(GetLe32(c.data() + offsetof(container::Header, magic)), container::kMagic);
  EXPECT_EQ(GetLe32(c.data() + offsetof(container::Header, uncompressedSize)), 5000u);
  // The size field counts the zlib stream alone, without the 12-byte header before it.
  EXPECT_EQ(GetLe32(c.data() + offsetof(container::Header, compressedSize)), c.size() - 12);
  EXPECT_EQ(c[12] & 0x0F, 8);  // deflate, zlib header (RFC 1950)
  Bytes decoded;
  ASSERT_TRUE(InflateZlib(c.data() + 12, c.size() - 12, 5000, decoded).ok());
  EXPECT_EQ(std::string(decoded.begin(), decoded.end()), text);
}

struct Packed {
  Bytes exe;
  std::vector<ArchiveEntrySummary> entries;
};

// Runs the writer through real files and loads the result into memory, because the folder is gone
// once TempDir is destroyed. The checks are EXPECT, since ASSERT cannot be used in a function that
// returns a value.
Packed Pack(const Bytes& script, size_t entrySize) {
  TempDir dir;
  PutFile(dir / "script", std::string(script.begin(), script.end()));
  Packed packed;
  Status status = WriteUpdateExecutable(FakeExecutable(), dir / "script", entrySize, 0x01D0000000000001ull,
                                        dir / "update.exe", ProgressFn(), packed.entries);
  EXPECT_TRUE(status.ok()) << status.message();
  EXPECT_TRUE(ReadWholeFile(dir / "update.exe", packed.exe).ok());
  EXPECT_FALSE(std::filesystem::exists(dir / "update.exe.partial"));
  return packed;
}

// Walks the finished file by hand, from the trailer to the directory and through each entry, and
// then reads it again with ReadPackage. A mistake shared by writer and reader would still show in
// the first part.
TEST(Archive, EntriesFollowTheStubAndTheTrailerPointsAtThem) {
  std::mt19937 rng(5);
  Bytes script(250000);
  // The first 100000 bytes are random and the rest repeat. With entries of 100000 bytes, the first
  // holds only random data and the other two, of 100000 and 50000 bytes, only 'z'. The fixed seed
  // gives the same script on each run.
  for (size_t i = 0; i < script.size(); ++i) script[i] = i < 100000 ? static_cast<uint8_t>(rng()) : 'z';
  Packed p = Pack(script, 100000);
  const Bytes stub = FakeExecutable();
  ASSERT_TRUE(std::equal(stub.begin(), stub.end(), p.exe.begin()));
  // The trailer holds the position of the directory. It equals the stub's size, as the directory
  // follows the stub directly.
  uint32_t offset = GetLe32(p.exe.data() + p.exe.size() - archive::kTrailerSize);
  EXPECT_EQ(offset, stub.size());

  const uint8_t* d = p.exe.data() + offset;
  EXPECT_EQ(std::string(d, d + 2), "AK");
  EXPECT_EQ(GetLe16(d + offsetof(archive::DirectoryHeader, headerSize)), 10);
  EXPECT_EQ(GetLe16(d + offsetof(archive::DirectoryHeader, entryCount)), 3);
  EXPECT_EQ(GetLe32(d + offsetof(archive::DirectoryHeader, totalSize)), 250000u);

  size_t pos = offset + sizeof(archive::DirectoryHeader);
  const size_t shares[3] = {100000, 100000, 50000};
  Bytes joined;
  for (int i = 0; i < 3; ++i) {
    const uint8_t* e = p.exe.data() + pos;
    EXPECT_EQ(std::string(e, e + 2), "FK");
    // Name length and stored flag share one 16-bit field, so each has to be masked out.
    uint16_t nameField = GetLe16(e + offsetof(archive::EntryHeader, nameLengthAndFlags));
    size_t nameLength = nameField & archive::kNameLengthMask;
    bool stored = nameField & archive::kStoredFlag;
    EXPECT_EQ(stored, i == 0) << "random data is stored, repeated data compressed";
    EXPECT_EQ(GetLe64(e + offsetof(archive::EntryHeader, creationTime)), 0x01D0000000000001ull);
    EXPECT_EQ(GetLe64(e + offsetof(archive::EntryHeader, lastWriteTime)), 0x01D0000000000001ull);
    uint32_t dataSize = GetLe32(e + offsetof(archive::EntryHeader, dataSize));
    std::string name(reinterpret_cast<const char*>(e) + 24, nameLength);
    EXPECT_EQ(name, "orbapatch.00" + std::to_string(i + 1));
    const uint8_t* data = e + 24 + nameLength;
    if (stored) {
      EXPECT_EQ(dataSize, shares[i]);
      PutBytes(joined, data, dataSize);
    } else {
      // A compressed entry is a whole container: magic at 0, original size at 4, stream size at 8,
      // and the stream from 12. The entry's dataSize therefore exceeds the stream size by 12.
      EXPECT_EQ(GetLe32(data), container::kMagic);
      EXPECT_EQ(GetLe32(data + 4), shares[i]);
      EXPECT_EQ(GetLe32(data + 8) + 12, dataSize);
      Bytes decoded;
      ASSERT_TRUE(InflateZlib(data + 12, dataSize - 12, shares[i], decoded).ok());
      PutBytes(joined, decoded.data(), decoded.size());
    }
    // Entries are packed without alignment; a wrong size in one makes the FK check of the next one
    // fail.
    pos += 24 + nameLength + dataSize;
  }
  // Zeros up to the trailer make the file a multiple of 8: signing then inserts no padding.
  ASSERT_LE(pos + archive::kTrailerSize, p.exe.size());
  // Fewer than 8 zeros means that no more padding was added than needed.
  EXPECT_LT(p.exe.size() - archive::kTrailerSize - pos, 8u);
  EXPECT_EQ(p.exe.size() % 8, 0u);
  EXPECT_TRUE(std::all_of(p.exe.begin() + pos, p.exe.end() - archive::kTrailerSize, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(joined, script);

  Package package;
  ASSERT_TRUE(ReadPackage(p.exe, package).ok());
  EXPECT_EQ(package.script, script);
}

// Sixteen lengths in a row meet each remainder of 8 twice, so the padding is tried in many
// positions. With entries of 4 bytes, 15 bytes split into 4, 4, 4 and 3; length 0 checks that an
// empty script survives too.
TEST(Archive, EveryExecutableIsAMultipleOfEightBytesAndReadsBack) {
  for (size_t length = 0; length < 16; ++length) {
    SCOPED_TRACE("script of " + std::to_string(length) + " bytes");
    const Bytes script(length, 'x');
    Packed p = Pack(script, 4);
    EXPECT_EQ(p.exe.size() % 8, 0u);
    Package package;
    ASSERT_TRUE(ReadPackage(p.exe, package).ok());
    EXPECT_EQ(package.script, script);
    EXPECT_EQ(package.trailer, p.exe.size() - archive::kTrailerSize);
  }
}

TEST(Archive, TheDefaultCutSpreadsASmallScriptOverSixteenEntriesOfAtLeast128KiB) {
  struct Case {
    uint64_t scriptSize;
    size_t entrySize;
  };
  const Case cases[] = {
      {0, 128 << 10},
      {100, 128 << 10},
      {(128 << 10) * 16, 128 << 10},
      {(128 << 10) * 16 + 1, (128 << 10) + 1},
      {uint64_t(100) << 20, size_t(100) << 16},
      {(uint64_t(8) << 20) * 16, size_t(8) << 20},
      {uint64_t(4) << 30, size_t(8) << 20},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DefaultEntrySizeFor(c.scriptSize), c.entrySize) << c.scriptSize << " bytes";
  }
}

TEST(Archive, TheDefaultCutGivesEntriesOfItsSizeAndAStoredLastByte) {
  Bytes script((size_t(128) << 10) * 3 + 1, 'q');
  Packed p = Pack(script, kSpreadEntrySize);
  ASSERT_EQ(p.entries.size(), 4u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(p.entries[i].scriptBytes, size_t(128) << 10);
  EXPECT_EQ(p.entries[3].scriptBytes, 1u);
  EXPECT_TRUE(p.entries[3].stored) << "one byte is smaller stored than in a container";
  Package package;
  ASSERT_TRUE(ReadPackage(p.exe, package).ok());
  EXPECT_EQ(package.script, script);
}

void PutLe32At(Bytes& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// One way to damage a good executable, and a part of the message that must name the damage.
struct StubCase {
  const char* name;
  std::function<void(Bytes&)> spoil;
  const char* message;
};

class Stub : public ::testing::TestWithParam<StubCase> {};

// Each case spoils its own fresh copy, so the refusal comes from that one change. The message is
// searched for a fragment, which leaves the rest of its wording free.
TEST_P(Stub, IsRefusedWithItsReason) {
  Bytes exe = FakeExecutable();
  GetParam().spoil(exe);
  Status status = CheckStub(exe, "stub.exe");
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.message().find(GetParam().message), std::string::npos) << status.message();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Stub,
    ::testing::Values(
        StubCase{"TextFile",
                 [](Bytes& b) {
                   b.assign({'#', '!', '/', 'b'});
                 },
                 "no MZ header"},
        StubCase{"NoPeHeader", [](Bytes& b) { b[0x81] = 'X'; }, "no PE header"},
        StubCase{"PeOffsetOutside", [](Bytes& b) { b[0x3D] = 0x70; }, "no PE header"},
        StubCase{"Dll", [](Bytes& b) { b[0x97] = 0x20; }, "DLL"},
        StubCase{"CutInItsSection", [](Bytes& b) { b.resize(0x300); },
                 "is cut short: its section .text ends at byte 1024 but the file has 768 bytes"},
        StubCase{"CutInItsSectionTable", [](Bytes& b) { b[0x86] = 200; }, "its section table ends at byte"},
        StubCase{"NoSections", [](Bytes& b) { b[0x86] = 0; }, "has no sections"},
        StubCase{"OptionalHeaderTooSmall", [](Bytes& b) { b[0x94] = 0x10; }, "its optional header"},
        StubCase{"SixtyFourBit",
                 [](Bytes& b) {
                   b[0x84] = 0x64;
                   b[0x85] = 0x86;
                 },
                 "another processor (machine 0x8664)"},
        StubCase{"Pe32Plus", [](Bytes& b) { b[0x99] = 0x02; }, "not a 32-bit (PE32) image"},
        StubCase{"AlreadyPacked",
                 [](Bytes& b) {
                   size_t at = b.size();
                   PutLe16(b, 0x4B41);
                   PutLe16(b, 10);
                   PutLe16(b, 0);
                   PutLe32(b, 0);
                   PutLe32(b, static_cast<uint32_t>(at));
                 },
                 "already carries an update package"},
        // Any other 32-bit program: the checks above pass it, the mark does not.
        StubCase{"NoMark", [](Bytes& b) { b = FakeExecutableWithMark(""); },
                 "stub stub.exe is not an updater stub: it has no RCDATA resource ORBA_UPDATER; give the updater "
                 "executable"},
        StubCase{"MarkOfAnotherName", [](Bytes& b) { b[0x400 + 0x62] = 'X'; },
                 "is not an updater stub: it has no RCDATA resource ORBA_UPDATER"},
        StubCase{"MarkOfAnotherText", [](Bytes& b) { b = FakeExecutableWithMark("Tarvo 1.2"); },
                 "is not an updater stub: its ORBA_UPDATER resource is not \"ORBA updater <version>\""},
        StubCase{"MarkWithoutVersion", [](Bytes& b) { b = FakeExecutableWithMark("ORBA updater 1.x"); },
                 "gives no version of digits and dots"},
        StubCase{"UpdaterOfAnotherVersion", [](Bytes& b) { b = FakeExecutableWithMark("ORBA updater 0.9"); },
                 "stub stub.exe is the updater of version 0.9; this mkupdate builds with the updater of "
                 "version " UPDATER_VERSION},
        StubCase{"ResourcesSharingADirectory", [](Bytes& b) { PutLe32At(b, 0x400 + 0x2C, 0x80000000u | 0x18); },
                 "is not an updater stub: its resources: resource section: a directory is reached twice"},
        StubCase{"ResourceDataBeyondTheSection", [](Bytes& b) { PutLe32At(b, 0x400 + 0x4C, 0x7FFFFFFF); },
                 "a resource's data lies outside the section"}),
    [](const ::testing::TestParamInfo<StubCase>& info) { return info.param.name; });

// The counterpart to the cases above: without it they could pass merely because CheckStub refuses
// the fake executable itself.
TEST(Stub, APlainExecutablePasses) { EXPECT_TRUE(CheckStub(FakeExecutable(), "stub.exe").ok()); }

}  // namespace
}  // namespace mkupdate
