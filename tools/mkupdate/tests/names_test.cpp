// Names and texts in the product's code page: conversion, the characters code page 932 cannot
// hold, and the file names Windows refuses.
#include <gtest/gtest.h>

#include "code_page.h"
#include "tests/support/reserved_name_cases.h"
#include "windows_names.h"

namespace mkupdate {
namespace {

TEST(CodePage, ConvertsBothWays) {
  std::string out, back;
  ASSERT_TRUE(ToCodePage("表示.txt", 932, out).ok());
  // The bytes are written as escapes, so the test does not lean on the compiler's choice of
  // execution character set. A byte 5C inside such text need not be a path separator.
  EXPECT_EQ(out, "\x95\x5C\x8E\xA6.txt");  // the second byte of 表 is a backslash
  ASSERT_TRUE(FromCodePage(out, 932, back).ok());
  EXPECT_EQ(back, "表示.txt");
  ASSERT_TRUE(ToCodePage("Größe", 1252, out).ok());
  // The literal is cut in two because e is a hexadecimal digit: in one piece the last escape would
  // be read as \xDFe. That out still held the first text before the call shows that ToCodePage
  // replaces what it finds there.
  EXPECT_EQ(out,
            "Gr\xF6\xDF"
            "e");
}

TEST(CodePage, NamesTheCharacterItCannotHold) {
  std::string out;
  Status status = ToCodePage("abcä", 932, out);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.message().find("U+00E4 'ä'"), std::string::npos) << status.message();
  EXPECT_NE(status.message().find("code page 932"), std::string::npos) << status.message();
  // FF and FE occur in no UTF-8 text, so there is no character to name and the message speaks of
  // the input as a whole.
  EXPECT_NE(ToCodePage("\xFF\xFE", 932, out).message().find("not valid UTF-8"), std::string::npos);
  EXPECT_FALSE(CheckCodePage(1).ok());
  EXPECT_TRUE(CheckCodePage(950).ok());
}

// Characters that iconv maps one way only: each would come back as another character.
TEST(CodePage, RefusesWhatDoesNotReadBackAsItself) {
  // Each message is a piece of the whole text. The byte number counts UTF-8 bytes before the
  // character: "price " has six, so the yen sign is at byte 6. The rows below the first stop
  // before the wording in which the two systems differ.
  const std::pair<const char*, const char*> cases[] = {
#ifdef _WIN32  // Windows' conversions refuse it plainly; iconv's name what it would read back as
      {"price ¥100", "U+00A5 '¥' (byte 6) cannot be written in code page 932"},
#else
      {"price ¥100",
       "U+00A5 '¥' (byte 6) has no exact counterpart in code page 932: it would be written as byte(s) 5C, which read "
       "back as U+005C '\\'"},
#endif
      {"〜", "U+301C '〜' (byte 0)"},
      {"a−b", "U+2212 '−' (byte 1)"},
      {"‖", "U+2016 '‖'"},
      {"¢", "U+00A2 '¢'"},
      {"£", "U+00A3 '£'"},
      {"¬", "U+00AC '¬'"}};
  for (const auto& [text, message] : cases) {
    std::string out;
    Status status = ToCodePage(text, 932, out);
    ASSERT_FALSE(status.ok()) << text << " became " << out;
    EXPECT_NE(status.message().find(message), std::string::npos) << status.message();
  }
  std::string out;
  // These are the partners of the characters refused above: the full-width tilde for the wave
  // dash, the full-width minus for U+2212, and the backslash itself for the yen sign.
  EXPECT_TRUE(ToCodePage("～－∥￠￡￢ and \\", 932, out).ok())
      << "the characters code page 932 reads back as themselves";
}

struct NameCase {
  const char* path;
  const char* message;  // nullptr: accepted
};

// Only the TEST_P below uses this fixture. The plain tests of the same name derive from
// ::testing::Test, and gtest lists the table's cases apart from them, under Cases/WindowsName.
class WindowsName : public ::testing::TestWithParam<NameCase> {};

TEST_P(WindowsName, IsAcceptedOrRefused) {
  std::string out;
  Status status = ScriptName(GetParam().path, 932, out);
  if (GetParam().message == nullptr) {
    EXPECT_TRUE(status.ok()) << status.message();
  } else {
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.message().find(GetParam().message), std::string::npos) << status.message();
  }
}

// The rules hold for each part of a path: "con.d/x" is refused for its folder, whose name before
// the dot is CON, while "console" and "COM10" only begin like device names. The message gives the
// device in capitals however the name was written. The last row passes the Windows rules and fails
// in the conversion to code page 932.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsName,
    ::testing::Values(NameCase{"Tarvo.EXE", nullptr}, NameCase{"data/sub/セーブ.dat", nullptr},
                      NameCase{"console/x", nullptr}, NameCase{"con.d/x", "device name CON"},
                      NameCase{"COM10", nullptr}, NameCase{"a<b", "holds '<'"}, NameCase{"a:b", "holds ':'"},
                      NameCase{"dir/a\\b", "holds '\\'"}, NameCase{"a?", "holds '?'"}, NameCase{"a*", "holds '*'"},
                      NameCase{"a|b", "holds '|'"}, NameCase{"a\"b", "holds '\"'"},
                      NameCase{"tab\there", "control character"}, NameCase{"dot.", "ends in a space or a dot"},
                      NameCase{"dir /x", "ends in a space"}, NameCase{"CON", "device name CON"},
                      NameCase{"sub/nul.txt", "device name NUL"}, NameCase{"com1.log", "device name COM1"},
                      NameCase{"Lpt9", "device name LPT9"}, NameCase{"naïve", "U+00EF"}));

// The updater's tests run the same table through its own name check.
TEST(WindowsName, DeviceNamesAreThoseTheUpdaterRefuses) {
  for (const reserved_name_cases::Case& entry : reserved_name_cases::kCases) {
    // Each name is tried alone and below a folder, so a check that looked at the start of the path
    // only would fail here.
    for (const std::string& path : {std::string(entry.name), "data/" + std::string(entry.name)}) {
      Status status = CheckWindowsName(path);
      if (entry.device == nullptr) {
        EXPECT_TRUE(status.ok()) << path << ": " << status.message();
      } else {
        ASSERT_FALSE(status.ok()) << path;
        EXPECT_NE(status.message().find("'" + path + "' uses the device name " + entry.device + ","), std::string::npos)
            << status.message();
      }
    }
  }
}

// The limit counts converted bytes: 129 * 2 + 1 = 259 fits, and one letter more makes 260. In
// UTF-8 the accepted name has 129 * 3 + 1 = 388 bytes, so a count before the conversion would
// refuse it.
TEST(WindowsName, At259BytesInTheCodePageItFitsAt260ItDoesNot) {
  std::string out;
  std::string kanji;
  for (int i = 0; i < 129; ++i) kanji += "漢";  // two bytes each in code page 932
  EXPECT_TRUE(ScriptName(kanji + "a", 932, out).ok());
  EXPECT_EQ(out.size(), 259u);
  Status status = ScriptName(kanji + "ab", 932, out);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.message().find("260 bytes in code page 932"), std::string::npos) << status.message();
}

TEST(WindowsName, FoldersAreJoinedWithBackslashes) {
  std::string out;
  ASSERT_TRUE(ScriptName("a/b/c.txt", 932, out).ok());
  EXPECT_EQ(out, "a\\b\\c.txt");
}

// Names that NTFS takes for one file meet under one key; names it keeps apart do not.
TEST(WindowsName, FoldsCaseAsNtfsDoes) {
  // The sharp s is in both forms of its pair because it has no single capital that NTFS would fold
  // it with.
  const std::pair<const char*, const char*> same[] = {{"Data/ABC.txt", "data/abc.TXT"},
                                                      {"ａ.txt", "Ａ.txt"},
                                                      {"α/β", "Α/Β"},
                                                      {"Straße", "STRAßE"},
                                                      {"ä", "Ä"},
                                                      {"ж.dat", "Ж.dat"}};
  // Only the two keys are compared with each other, so the test leaves open whether folding goes
  // to capitals or to small letters.
  for (const auto& [a, b] : same) EXPECT_EQ(FoldCase(a), FoldCase(b)) << a << " / " << b;
  // NTFS folds one UTF-16 unit at a time. The last pair is made of surrogates, which have no case
  // of their own, so folding by whole code points would wrongly join it.
  const std::pair<const char*, const char*> apart[] = {
      {"a.txt", "ａ.txt"}, {"ss", "ß"}, {"カ", "ｶ"}, {"𐐨", "𐐀"}};  // the last pair lies beyond the BMP
  for (const auto& [a, b] : apart) EXPECT_NE(FoldCase(a), FoldCase(b)) << a << " / " << b;
}

}  // namespace
}  // namespace mkupdate
