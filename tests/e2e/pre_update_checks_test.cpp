// The checks that stop an update before anything changes, as the player meets them: the refusal
// of version 1.0, and the product still running.
#include <gtest/gtest.h>

#include "tests/e2e/catalogue_texts.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/product_tree.h"
#include "tests/e2e/progress_line.h"
#include "tests/e2e/update_texts.h"
#include "tests/fixtures/fake_product.h"
#include "tests/support/processes.h"

namespace {

constexpr Language kJa = Language::kJapanese;

class PreUpdateChecksTest : public EndToEndTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Install("standard")); }

  static std::string Confirmation() { return BoxLine(CatalogueText(kJa, 4001), kConfirmationQuestion); }
  static std::string WaitQuestion() { return BoxLine(CatalogueText(kJa, 4001), CatalogueText(kJa, 4000)); }
  static std::string Cancelled() { return ErrorDialogLine(kJa, ErrorMessage(kJa, 1, 0)); }

  // Seconds from the first line equal to earlier to the next line after it equal to later.
  static double SecondsBetween(const DriverResult& result, const std::string& earlier, const std::string& later) {
    size_t first = result.lines.size();
    size_t second = result.lines.size();
    for (size_t i = 0; i < result.lines.size(); ++i) {
      if (first == result.lines.size() && result.lines[i] == earlier) first = i;
      if (first != result.lines.size() && i > first && result.lines[i] == later) {
        second = i;
        break;
      }
    }
    if (second == result.lines.size()) return -1;
    return static_cast<double>(result.times[second] - result.times[first]) / 1e7;
  }

  void ExpectProductUnchanged() {
    EXPECT_EQ(TreeDifferences(OldTree(), InstallFolder()), std::vector<std::string>{});
    DWORD level = 0;
    EXPECT_TRUE(Registry().ReadNumber("PL", std::to_string(kPatchLevelSlot), level));
    EXPECT_EQ(level, kRequiredPatchLevel);
  }
};

TEST_F(PreUpdateChecksTest, Version10IsRefusedThenTheUpdateIsCancelled) {
  ASSERT_TRUE(InstallFakeProduct("1.0.0.5", InstallFolder()));
  const Bytes product = ReadFileBytes(InstallFolder() + "Tarvo.EXE");

  const DriverResult result = Run({"Yes", "OK", "OK"});

  ASSERT_TRUE(result.exited);
  EXPECT_FALSE(result.unexpectedWindow);
  const auto dialogs = DialogLines(result);
  ASSERT_EQ(dialogs.size(), 3u);
  EXPECT_EQ(dialogs[0], Confirmation());
  // A message box with no caption of its own: the system's default caption.
  EXPECT_EQ(dialogs[1].substr(dialogs[1].find(" text=")), " text=\"" + CatalogueText(kJa, 1108) + "\"");
  EXPECT_EQ(dialogs[2], Cancelled());
  EXPECT_EQ(ReadFileBytes(InstallFolder() + "Tarvo.EXE"), product);
  ASSERT_TRUE(::CopyFileA((OldTree() + "Tarvo.EXE").c_str(), (InstallFolder() + "Tarvo.EXE").c_str(), FALSE));
  ExpectProductUnchanged();
  EXPECT_TRUE(result.childrenDone) << "the self-removal batch did not delete " << ExecutablePath();
}

TEST_F(PreUpdateChecksTest, ARunningProductIsAwaitedAndTheUpdateGoesOnOnceItHasEnded) {
  // Long enough for the question (a little over 10 s after the check began), short enough to end
  // before the question would come a second time.
  RunningFakeProduct product({MutexName()}, 15000);
  ASSERT_TRUE(product.WaitUntilHolding());

  const DriverResult result = Run({"Yes", "Yes", "OK"});

  ASSERT_TRUE(result.exited);
  EXPECT_FALSE(result.unexpectedWindow);
  EXPECT_EQ(DialogLines(result), (std::vector<std::string>{
                                     Confirmation(),
                                     WaitQuestion(),
                                     InformationDialogLine(kJa, kCompletionMessage),
                                 }));
  const double waited = SecondsBetween(result, "answer: Yes", WaitQuestion());
  EXPECT_GT(waited, 10.0);
  EXPECT_LT(waited, 13.0);
  // The files were changed only after the product had ended.
  ASSERT_TRUE(product.WaitForEnd(0));
  ULONGLONG updateBegan = 0;
  for (size_t i = 0; i < result.lines.size() && updateBegan == 0; ++i) {
    ProgressState state;
    if (ParseProgressLine(result.lines[i], state) && RecordIndex(state) > 0) updateBegan = result.times[i];
  }
  EXPECT_GT(updateBegan, product.EndTime());
  // The follow-up program leaves its marker in its own time, maybe after the updater has ended.
  const std::string marker = InstallFolder() + "Launcher.exe.ran";
  ASSERT_TRUE(WaitFor([&] { return FileExists(marker); }, 30000)) << "the follow-up program did not run";
  ASSERT_TRUE(::DeleteFileA(marker.c_str()));
  EXPECT_EQ(TreeDifferences(NewTree(), InstallFolder()), std::vector<std::string>{});
}

TEST_F(PreUpdateChecksTest, ARunningProductNotAwaitedCancelsTheUpdate) {
  RunningFakeProduct product({MutexName()}, 60000);
  ASSERT_TRUE(product.WaitUntilHolding());

  const DriverResult result = Run({"Yes", "No", "OK"});

  ASSERT_TRUE(result.exited);
  EXPECT_FALSE(result.unexpectedWindow);
  EXPECT_EQ(DialogLines(result), (std::vector<std::string>{Confirmation(), WaitQuestion(), Cancelled()}));
  EXPECT_FALSE(product.WaitForEnd(0)) << "the update must not end the product";
  ExpectProductUnchanged();
  EXPECT_TRUE(result.childrenDone) << "the self-removal batch did not delete " << ExecutablePath();
}

}  // namespace
