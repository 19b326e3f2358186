/*
 * Checks the file checksum against a known CRC-32 value, against zlib over a range of sizes, and
 * on files that cannot be read. Each test writes its file into its own temporary folder, feeds it
 * to a fresh CFileChecksum through AddFile and then reads Value. AddFile's return value is checked
 * first, since Value alone could not tell an empty file from a refused one if both gave 0.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "diff/file_checksum.h"
#include "tests/support/diff_builder.h"
#include "tests/support/temp_folder.h"

namespace {

// The standard check value of CRC-32 (IEEE 802.3, reflected, as ZIP computes it).
TEST(FileChecksumTest, CheckValueOfTheNineDigits) {
  TempFolder folder;
  const std::string digits = "123456789";
  ASSERT_TRUE(WriteFileBytes(folder / "digits", ByteVector(digits.begin(), digits.end())));
  CFileChecksum checksum;
  ASSERT_TRUE(checksum.AddFile((folder / "digits").c_str()));
  EXPECT_EQ(checksum.Value(), 0xCBF43926u);
}

class FileChecksumSizeTest : public ::testing::TestWithParam<size_t> {};

TEST_P(FileChecksumSizeTest, MatchesZlibCrc32) {
  TempFolder folder;
  // The size also seeds the pattern, so the contents differ between cases by more than length.
  const ByteVector content = PatternBytes(GetParam(), static_cast<uint32_t>(GetParam()));
  const std::string path = folder / "data.bin";
  ASSERT_TRUE(WriteFileBytes(path, content));

  CFileChecksum checksum;
  ASSERT_TRUE(checksum.AddFile(path.c_str()));
  EXPECT_EQ(checksum.Value(), ZlibCrc32(content));
}

// Empty, one byte, around one and two blocks, and a few megabytes that end inside a block.
INSTANTIATE_TEST_SUITE_P(Sizes, FileChecksumSizeTest,
                         ::testing::Values(0, 1, 65535, 65536, 65537, 131072, 3 * 1024 * 1024 + 4321));

TEST(FileChecksumTest, EmptyFileIsZero) {
  TempFolder folder;
  ASSERT_TRUE(WriteFileBytes(folder / "empty", {}));
  CFileChecksum checksum;
  ASSERT_TRUE(checksum.AddFile((folder / "empty").c_str()));
  // The initial and the final inversion of CRC-32 cancel out when no byte comes between them.
  EXPECT_EQ(checksum.Value(), 0u);
}

TEST(FileChecksumTest, MissingFileOrFolderIsRefused) {
  TempFolder folder;
  ASSERT_TRUE(::CreateDirectoryA((folder / "sub").c_str(), nullptr));
  // A folder exists but cannot be opened like a file, so existence alone must not count as
  // success.
  for (const std::string& path : {folder / "missing.bin", folder / "sub", folder.Path()}) {
    CFileChecksum checksum;
    EXPECT_FALSE(checksum.AddFile(path.c_str())) << path;
  }
}

TEST(FileChecksumTest, FileLockedForReadingIsRefused) {
  TempFolder folder;
  const std::string path = folder / "locked.bin";
  ASSERT_TRUE(WriteFileBytes(path, PatternBytes(100, 1)));
  // A writer that shares nothing keeps every reader out.
  HANDLE writer = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Without this handle the file would be readable and the refusal below would test nothing.
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  CFileChecksum checksum;
  EXPECT_FALSE(checksum.AddFile(path.c_str()));
  ::CloseHandle(writer);
}

}  // namespace
