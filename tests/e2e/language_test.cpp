// Failures in the language and code page of this program's locale (E2E_CODE_PAGE): the progress
// texts and the error message with its file name and the error note, byte for byte; and the two
// messages of a failed version check, in their order.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/e2e/catalogue_texts.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/product_tree.h"
#include "tests/e2e/progress_line.h"
#include "tests/e2e/update_texts.h"
#include "tests/fixtures/fake_product.h"
#include "tests/support/ansi_text.h"

namespace {

Language ThisLanguage() {
  switch (E2E_CODE_PAGE) {
    case 950:
      return Language::kTraditionalChinese;
    case 949:
      return Language::kKorean;
    case 936:
      return Language::kSimplifiedChinese;
    default:
      return Language::kJapanese;
  }
}

class LanguageTest : public EndToEndTest {};

TEST_F(LanguageTest, AWrongOldFileForAPatchIsReportedInTheProductsLanguage) {
  ASSERT_EQ(::GetACP(), static_cast<UINT>(E2E_CODE_PAGE)) << "the program runs in another locale";
  ASSERT_NO_FATAL_FAILURE(Install("language_" + std::to_string(E2E_CODE_PAGE)));
  const std::string patched = InstallFolder() + "data\\maps.dat";
  Bytes changed = ReadFileBytes(patched);
  ASSERT_FALSE(changed.empty());
  changed[1000] ^= 0x01;
  ASSERT_TRUE(WriteFileBytes(patched, changed));

  const DriverResult result = Run({"OK"});

  ASSERT_TRUE(result.exited);
  EXPECT_FALSE(result.unexpectedWindow);
  // The texts as the code page holds them: the Simplified Chinese table carries the Japanese
  // texts, whose katakana middle dots code page 936 does not have.
  const Language language = ThisLanguage();
  EXPECT_EQ(DialogLines(result),
            std::vector<std::string>{ThroughCodePage(
                ErrorDialogLine(language, ErrorMessage(language, 414, 0, "data\\maps.dat", ErrorNote(E2E_CODE_PAGE))))})
      << Transcript(result);
  bool preparing = false;
  bool updating = false;
  for (const std::string& line : ProgressLines(result)) {
    ProgressState state;
    ASSERT_TRUE(ParseProgressLine(line, state)) << line;
    preparing = preparing || state.status == ThroughCodePage(CatalogueText(language, 2000));
    updating = updating || state.status == ThroughCodePage(CatalogueText(language, 2001));
  }
  EXPECT_TRUE(preparing) << "the extraction's status text was not seen\n" << Transcript(result);
  EXPECT_TRUE(updating) << "the file update's status text was not seen\n" << Transcript(result);
  EXPECT_EQ(ReadFileBytes(patched), changed);
  EXPECT_TRUE(result.childrenDone) << "the self-removal batch did not delete " << ExecutablePath();
}

// A version check that fails with a code of its own is followed by the cancel message (1): both
// are shown, in that order, one at a time, each painted with its text when it first appears.
struct CheckFailure {
  const char* name;
  int code;
  std::function<void(EndToEndTest&)> prepare;
};

void PrintTo(const CheckFailure& failure, std::ostream* out) { *out << failure.name; }

class CheckFailureTest : public EndToEndTest, public ::testing::WithParamInterface<CheckFailure> {};

const CheckFailure kCheckFailures[] = {
    {"NoProductKey", 601, [](EndToEndTest& test) { test.Registry().RemoveProductKey(); }},
    {"ProductExecutableMissing", 602,
     [](EndToEndTest& test) { ASSERT_TRUE(::DeleteFileA((test.InstallFolder() + "Tarvo.EXE").c_str())); }},
    {"NoMemoryForTheVersionInformation", 600,
     [](EndToEndTest& test) { ASSERT_TRUE(InstallFakeProductWithOversizedVersion(test.InstallFolder())); }},
};

TEST_P(CheckFailureTest, ItsOwnMessageComesFirstThenTheCancelMessage) {
  const CheckFailure& failure = GetParam();
  ASSERT_NO_FATAL_FAILURE(Install("language_" + std::to_string(E2E_CODE_PAGE)));
  ASSERT_NO_FATAL_FAILURE(failure.prepare(*this));

  const DriverResult result = Run({"OK", "OK"});

  ASSERT_TRUE(result.exited);
  EXPECT_FALSE(result.unexpectedWindow);
  const Language language = ThisLanguage();
  EXPECT_EQ(DialogLines(result),
            (std::vector<std::string>{
                ThroughCodePage(ErrorDialogLine(language, ErrorMessage(language, failure.code, 0))),
                ThroughCodePage(ErrorDialogLine(language, ErrorMessage(language, 1, 0))),
            }))
      << Transcript(result);
  EXPECT_EQ(std::count(result.children.begin(), result.children.end(), "cmd.exe"), 1) << "one self-removal batch";
  EXPECT_TRUE(result.childrenDone) << "the self-removal batch did not delete " << ExecutablePath();
}

INSTANTIATE_TEST_SUITE_P(Checks, CheckFailureTest, ::testing::ValuesIn(kCheckFailures),
                         [](const ::testing::TestParamInfo<CheckFailure>& info) { return info.param.name; });

}  // namespace
