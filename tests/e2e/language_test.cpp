// One failure in the language and code page of this program's locale (E2E_CODE_PAGE): the
// progress texts and the error message with its file name and the error note, byte for byte.
#include <gtest/gtest.h>

#include "tests/support/ansi_text.h"
#include "tests/e2e/catalogue_texts.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/product_tree.h"
#include "tests/e2e/progress_line.h"
#include "tests/e2e/update_texts.h"

namespace {

Language ThisLanguage() {
  switch (E2E_CODE_PAGE) {
    case 950: return Language::kTraditionalChinese;
    case 949: return Language::kKorean;
    case 936: return Language::kSimplifiedChinese;
    default: return Language::kJapanese;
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
  EXPECT_EQ(DialogLines(result), std::vector<std::string>{ThroughCodePage(ErrorDialogLine(
                                     language, ErrorMessage(language, 414, 0, "data\\maps.dat",
                                                            ErrorNote(E2E_CODE_PAGE))))})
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

}  // namespace
