// Extraction in code page 932 (run with LC_ALL=ja_JP.UTF-8), where the second byte of a
// double-byte character can be 0x5C, the byte of a backslash.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "tests/package/extraction_fixture.h"

namespace {

// In code page 932, "\x95\x5C" is one character (a kanji), "\x83\x5C" another (a katakana).
const std::string kKanji = "\x95\x5C";
const std::string kKatakana = "\x83\x5C";

class Cp932ExtractionTest : public ExtractionTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(::GetACP(), 932u) << "run with LC_ALL=ja_JP.UTF-8";
    ExtractionTest::SetUp();
  }
};

TEST_F(Cp932ExtractionTest, ATrailByte0x5CIsNeverTakenForABackslash) {
  Package package;
  package.entries = {StoredEntry(kKanji + "\\data.txt", {'a', 'b'}),
                     CompressedEntry(kKatakana + kKanji + ".txt", RandomBytes(3000, 1)),
                     StoredEntry(kKatakana + "\\" + kKanji + "\\deep.txt", {'c'})};
  const ExtractionRun run = Extract(package);
  ExpectFramed(run);
  EXPECT_EQ(run.Result(), 0);
  EXPECT_EQ(ReadFileBytes(m_script), package.Script());
  // Sorted as bytes: lead bytes 0x83 and 0x95 come after the letters.
  const std::vector<std::string> expected = {"orbapatch.dat", kKatakana + "\\", kKatakana + "\\" + kKanji + "\\",
                                             kKanji + "\\"};
  EXPECT_EQ(ListTree(m_work), expected);
}

TEST_F(Cp932ExtractionTest, AWorkFolderEndingInTrailByte0x5CGetsItsBackslash) {
  const std::string work = m_folder / kKanji;
  ASSERT_TRUE(::CreateDirectoryA(work.c_str(), nullptr));
  Package package;
  package.entries = {StoredEntry("part.txt", {'x', 'y'})};
  ASSERT_TRUE(AppendPackage(OwnExecutable(), package.Serialize(), m_source));
  const ExtractionRun run(m_source, work);
  EXPECT_EQ(run.Result(), 0);
  EXPECT_EQ(ReadFileBytes(work + "\\orbapatch.dat"), package.Script());
  EXPECT_EQ(ListTree(m_folder.Path()),
            (std::vector<std::string>{"source.exe", "work\\", kKanji + "\\", kKanji + "\\orbapatch.dat"}));
}

}  // namespace
