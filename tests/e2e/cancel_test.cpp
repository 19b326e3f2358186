// Cancel pressed while the package is extracted: the cancel message, the product untouched, and
// the self-removal batch started.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/e2e/catalogue_texts.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/product_tree.h"
#include "tests/e2e/progress_line.h"

namespace {

class CancelTest : public EndToEndTest {};

TEST_F(CancelTest, CancelDuringExtractionChangesNothingAndRemovesTheUpdate) {
  // Thousands of small package entries: the extraction looks at the cancel flag between them.
  ASSERT_NO_FATAL_FAILURE(Install("fine_entries"));
  DriverOptions options;
  options.answers = {"OK"};
  // The extraction in slow motion: the press comes while it is still going on.
  options.slowMotion = [](const std::string& line) { return line.find(" file=") == std::string::npos; };
  bool pressed = false;
  options.onProgress = [&pressed](HWND, const std::string& line) {
    ProgressState state;
    if (pressed || !ParseProgressLine(line, state) || state.status != CatalogueText(Language::kJapanese, 2000)) {
      return ProgressAction::kNone;
    }
    pressed = true;
    return ProgressAction::kPressCancel;
  };
  const DriverResult result = RunWith(options, true);

  ASSERT_TRUE(result.exited);
  EXPECT_TRUE(pressed);
  EXPECT_FALSE(result.unexpectedWindow);
  EXPECT_EQ(DialogLines(result),
            std::vector<std::string>{ErrorDialogLine(Language::kJapanese, ErrorMessage(Language::kJapanese, 1, 0))});
  for (const std::string& line : ProgressLines(result)) {
    ProgressState state;
    ASSERT_TRUE(ParseProgressLine(line, state)) << line;
    EXPECT_FALSE(state.fileShown) << "the update phase began: " << line;
    EXPECT_NE(state.overallText, "100%") << "the extraction ran to its end: " << line;
  }
  EXPECT_EQ(TreeDifferences(OldTree(), InstallFolder()), std::vector<std::string>{});
  DWORD level = 0;
  EXPECT_TRUE(Registry().ReadNumber("PL", std::to_string(kPatchLevelSlot), level));
  EXPECT_EQ(level, kRequiredPatchLevel);
  EXPECT_NE(std::find(result.children.begin(), result.children.end(), "cmd.exe"), result.children.end());
  EXPECT_TRUE(result.childrenDone) << "the self-removal batch did not delete " << ExecutablePath();
}

}  // namespace
