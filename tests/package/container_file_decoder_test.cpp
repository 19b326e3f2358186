#include <gtest/gtest.h>

#include <windows.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "package/container_format.h"
#include "package/xpkd.h"
#include "tests/package/notification_window.h"
#include "tests/package/resource_census.h"
#include "tests/support/package_builder.h"
#include "tests/support/temp_folder.h"

namespace {

void* const kUntouched = reinterpret_cast<void*>(0x5EED);

// Only the first deflate block's header byte changes. In 0x07, binary 111, the lowest bit says
// "final" and the next two hold the type. The size fields stay correct, so the container gets past
// the header checks and fails inside inflate with Z_DATA_ERROR.
Bytes CorruptContainer() {
  Bytes container = MakeContainer(RandomBytes(5000, 3));
  container[14] = 0x07;  // final block of the reserved type 3
  return container;
}

class FileDecodeTest : public ::testing::Test {
 protected:
  // Has to stay above the two paths: members are initialized in declaration order, and both paths
  // are built from it. GoogleTest creates a new fixture object for each test, so each has its own
  // TempFolder.
  TempFolder m_folder;
  const std::string m_source = m_folder / "source.mwc";
  const std::string m_destination = m_folder / "decoded.bin";
};

TEST_F(FileDecodeTest, DecodeReadsAContainerFileIntoMemory) {
  const Bytes data = RandomBytes(70000, 1);
  ASSERT_TRUE(WriteFileBytes(m_source, MakeContainer(data)));
  NotificationWindow window;
  void* decoded = nullptr;
  DWORD size = 0;
  ASSERT_EQ(XPKD_Decode(m_source.c_str(), &decoded, &size, window.Handle(), NotificationWindow::kMessage), 0);
  ASSERT_EQ(size, data.size());
  EXPECT_EQ(std::memcmp(decoded, data.data(), size), 0);
  // At least one notification per started piece of 8196 bytes: (70000 + 8195) / 8196 gives 9.
  EXPECT_GE(window.Count(), static_cast<int>((data.size() + 8195) / 8196));
  EXPECT_EQ(XPKD_Free(decoded), 0);
}

TEST_F(FileDecodeTest, DecodeOfAMissingFileIs4) {
  void* decoded = kUntouched;
  DWORD size = 7;
  EXPECT_EQ(XPKD_Decode(m_source.c_str(), &decoded, &size, nullptr, 0), container::kSourceFile);
  EXPECT_EQ(decoded, kUntouched);
}

// An empty file counts as a bad argument, not as a wrong magic or an unreadable source.
TEST_F(FileDecodeTest, DecodeOfAnEmptyFileIs6) {
  ASSERT_TRUE(WriteFileBytes(m_source, {}));
  void* decoded = kUntouched;
  DWORD size = 7;
  EXPECT_EQ(XPKD_Decode(m_source.c_str(), &decoded, &size, nullptr, 0), container::kBadArgument);
  EXPECT_EQ(decoded, kUntouched);
}

// Unlike a missing or empty file, a stream error comes after the output buffer exists. The caller
// gets that buffer with the full size from the header, 5000, although decoding failed, and must
// free it.
TEST_F(FileDecodeTest, DecodeOfACorruptContainerHandsBackTheBuffer) {
  ASSERT_TRUE(WriteFileBytes(m_source, CorruptContainer()));
  void* decoded = kUntouched;
  DWORD size = 0;
  EXPECT_EQ(XPKD_Decode(m_source.c_str(), &decoded, &size, nullptr, 0), Z_DATA_ERROR);
  EXPECT_NE(decoded, kUntouched);
  EXPECT_EQ(size, 5000u);
  EXPECT_EQ(XPKD_Free(decoded), 0);
}

// Each call has exactly one null among the required pointers and a valid container on disk, so the
// null alone explains the result. The window may be null, as other tests show.
TEST_F(FileDecodeTest, DecodeNeedsAllThreePointers) {
  ASSERT_TRUE(WriteFileBytes(m_source, MakeContainer(RandomBytes(10, 1))));
  void* decoded = nullptr;
  DWORD size = 0;
  EXPECT_EQ(XPKD_Decode(nullptr, &decoded, &size, nullptr, 0), container::kBadArgument);
  EXPECT_EQ(XPKD_Decode(m_source.c_str(), nullptr, &size, nullptr, 0), container::kBadArgument);
  EXPECT_EQ(XPKD_Decode(m_source.c_str(), &decoded, nullptr, nullptr, 0), container::kBadArgument);
}

class FileDecodeSizeTest : public FileDecodeTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(FileDecodeSizeTest, FileToFileWritesTheDecodedBytes) {
  const Bytes data = RandomBytes(GetParam(), 11);
  ASSERT_TRUE(WriteFileBytes(m_source, MakeContainer(data)));
  // The old text is longer than the decoded data for sizes 0 and 1, so there a destination opened
  // without truncation would keep a tail and fail the comparison.
  ASSERT_TRUE(WriteFileText(m_destination, "an older, longer destination that is replaced as a whole"));
  EXPECT_EQ(XPKD_FileDecode(m_source.c_str(), m_destination.c_str(), nullptr, 0), 0);
  EXPECT_TRUE(FileExists(m_destination));
  EXPECT_EQ(ReadFileBytes(m_destination), data);
}

// Covers empty output, both sides of 4096, one byte more than a notification piece of 8196, and an
// output of many pieces with a short last one.
INSTANTIATE_TEST_SUITE_P(Sizes, FileDecodeSizeTest, ::testing::Values(0, 1, 4095, 4096, 4097, 8197, 1024 * 1024 + 3));

TEST_F(FileDecodeTest, FileToFileNotifiesTheWindow) {
  ASSERT_TRUE(WriteFileBytes(m_source, MakeContainer(Bytes(8196 * 2 + 1, 0), 9)));
  NotificationWindow window;
  EXPECT_EQ(XPKD_FileDecode(m_source.c_str(), m_destination.c_str(), window.Handle(), NotificationWindow::kMessage), 0);
  EXPECT_EQ(window.Count(), 3);
}

// Each failure of the file-to-file decode, with the destination already there beforehand.
struct FileFailureCase {
  const char* name;
  int expected;
  void (*prepare)(const std::string& source);  // null: no source file
};

// CutContainer loses its last byte while the header still claims the full stream, so it is refused
// as a bad argument before zlib can report an error. The lambdas capture nothing, which lets them
// convert to the plain function pointer in the struct.
const FileFailureCase kFileFailures[] = {
    {"MissingSource", container::kSourceFile, nullptr},
    {"EmptySource", container::kBadArgument, [](const std::string& s) { WriteFileBytes(s, {}); }},
    {"WrongMagic", container::kBadMagic, [](const std::string& s) { WriteFileText(s, "not a container at all"); }},
    {"CorruptContainer", Z_DATA_ERROR, [](const std::string& s) { WriteFileBytes(s, CorruptContainer()); }},
    {"CutContainer", container::kBadArgument,
     [](const std::string& s) {
       Bytes c = MakeContainer(RandomBytes(3000, 5));
       c.pop_back();
       WriteFileBytes(s, c);
     }},
    {"NoMemoryForTheDecodedBytes", container::kNoMemory,
     [](const std::string& s) {
       Bytes c = MakeContainer(RandomBytes(3000, 5));
       // Sixteen bytes short of 4 GiB, more than a 32-bit process can allocate in one block. Only
       // the uncompressed size at offset 4 changes, so the file itself stays small.
       const uint32_t huge = 0xFFFFFFF0;
       std::memcpy(c.data() + 4, &huge, 4);
       WriteFileBytes(s, c);
     }},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the struct's namespace.
// Otherwise a failing case would be shown as the raw bytes of the struct.
void PrintTo(const FileFailureCase& c, std::ostream* out) { *out << c.name; }

class FileDecodeFailureTest : public FileDecodeTest, public ::testing::WithParamInterface<FileFailureCase> {};

// The destination is written first in every case, so its absence afterwards means the call removed
// it, even when the source could not be opened.
TEST_P(FileDecodeFailureTest, LeavesNoDestination) {
  if (GetParam().prepare != nullptr) GetParam().prepare(m_source);
  ASSERT_TRUE(WriteFileText(m_destination, "existed before the call"));
  EXPECT_EQ(XPKD_FileDecode(m_source.c_str(), m_destination.c_str(), nullptr, 0), GetParam().expected);
  EXPECT_FALSE(FileExists(m_destination));
}

INSTANTIATE_TEST_SUITE_P(Cases, FileDecodeFailureTest, ::testing::ValuesIn(kFileFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// Tries two obstacles: a parent folder that does not exist, and a directory that already occupies
// the destination path.
TEST_F(FileDecodeTest, ADestinationThatCannotBeCreatedIs5AndTheSourceStays) {
  const Bytes container = MakeContainer(RandomBytes(100, 1));
  ASSERT_TRUE(WriteFileBytes(m_source, container));
  const std::string inMissingFolder = m_folder / "missing\\decoded.bin";
  EXPECT_EQ(XPKD_FileDecode(m_source.c_str(), inMissingFolder.c_str(), nullptr, 0), container::kDestinationFile);
  ASSERT_TRUE(::CreateDirectoryA(m_destination.c_str(), nullptr));
  EXPECT_EQ(XPKD_FileDecode(m_source.c_str(), m_destination.c_str(), nullptr, 0), container::kDestinationFile);
  EXPECT_EQ(ReadFileBytes(m_source), container);
}

// No source is written here, yet the second call returns kBadArgument and not kSourceFile: the
// path pointers are checked before any file is opened. Unlike the failures above, this one leaves
// an existing destination in place.
TEST_F(FileDecodeTest, AMissingPathIs6AndNothingElseHappens) {
  ASSERT_TRUE(WriteFileText(m_destination, "stays"));
  EXPECT_EQ(XPKD_FileDecode(nullptr, m_destination.c_str(), nullptr, 0), container::kBadArgument);
  EXPECT_EQ(XPKD_FileDecode(m_source.c_str(), nullptr, nullptr, 0), container::kBadArgument);
  EXPECT_TRUE(FileExists(m_destination));
}

TEST_F(FileDecodeTest, RepeatedCallsKeepHeapAndHandlesSteady) {
  const std::string corrupt = m_folder / "corrupt.mwc";
  const std::string missing = m_folder / "missing.mwc";
  ASSERT_TRUE(WriteFileBytes(m_source, MakeContainer(RandomBytes(20000, 2))));
  ASSERT_TRUE(WriteFileBytes(corrupt, CorruptContainer()));
  const auto round = [&] {
    for (const std::string& path : {m_source, corrupt, missing}) {
      XPKD_FileDecode(path.c_str(), m_destination.c_str(), nullptr, 0);
      void* decoded = nullptr;
      DWORD size = 0;
      XPKD_Decode(path.c_str(), &decoded, &size, nullptr, 0);
      XPKD_Free(decoded);
    }
  };
  // One uncounted round lets allocations that happen only once settle before the baseline. After
  // that, a single handle lost per round would show up as a difference of 50.
  round();
  const ResourceCensus before = ResourceCensus::Take();
  for (int i = 0; i < 50; ++i) round();
  EXPECT_EQ(ResourceCensus::Take(), before);
  // Guards against a census that reports zero handles both times and so would compare equal
  // whatever leaked.
  EXPECT_GT(before.handles, 0u) << "handles are counted";
}

}  // namespace
