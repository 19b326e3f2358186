// The window closed (WM_CLOSE, as Alt+F4 or the task bar give it) at each moment of a run. A close
// acts as Cancel where Cancel can act, during the extraction, and is ignored everywhere else: the
// update job goes on, and once the run ends, its messages, the follow-up program and one
// self-removal batch all still come.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <regex>

#include "framework/handles.h"
#include "tests/e2e/catalogue_texts.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/product_tree.h"
#include "tests/e2e/progress_line.h"
#include "tests/e2e/update_texts.h"
#include "tests/support/processes.h"

namespace {

constexpr Language kJa = Language::kJapanese;

std::string Confirmation() { return BoxLine(CatalogueText(kJa, 4001), kConfirmationQuestion); }
std::string Error(int code, const std::string& file = "", const std::string& note = "") {
  return ErrorDialogLine(kJa, ErrorMessage(kJa, code, 0, file, note));
}

class CloseTest : public EndToEndTest {
 protected:
  // A run that ended by itself, as every run must, whenever it was closed.
  void ExpectOrdinaryEnd(const DriverResult& result) {
    ASSERT_TRUE(result.exited) << Transcript(result);
    EXPECT_EQ(result.exitCode, 0u) << "the updater crashed\n" << Transcript(result);
    EXPECT_FALSE(result.unexpectedWindow);
    EXPECT_NE(std::find(result.lines.begin(), result.lines.end(), "close: posted"), result.lines.end())
        << "the close was never posted\n"
        << Transcript(result);
    EXPECT_EQ(std::count(result.children.begin(), result.children.end(), "cmd.exe"), 1) << "one self-removal batch";
    EXPECT_TRUE(result.childrenDone) << "the self-removal batch did not delete " << ExecutablePath();
  }
  void ExpectNewTree() {
    EXPECT_EQ(TreeDifferences(NewTree(), InstallFolder()), std::vector<std::string>{});
    DWORD level = 0;
    EXPECT_TRUE(Registry().ReadNumber("PL", std::to_string(kPatchLevelSlot), level));
    EXPECT_EQ(level, kNewPatchLevel);
  }
};

// The first progress line that satisfies wanted gets a close.
std::function<ProgressAction(HWND, const std::string&)> CloseOnce(std::function<bool(const ProgressState&)> wanted) {
  auto posted = std::make_shared<bool>(false);
  return [posted, wanted](HWND, const std::string& line) {
    ProgressState state;
    if (*posted || !ParseProgressLine(line, state) || !wanted(state)) return ProgressAction::kNone;
    *posted = true;
    return ProgressAction::kPostClose;
  };
}

TEST_F(CloseTest, DuringTheExtractionActsAsCancel) {
  ASSERT_NO_FATAL_FAILURE(Install("fine_entries"));
  DriverOptions options;
  options.answers = {"OK"};
  // The extraction in slow motion: the close comes while it is still going on.
  options.slowMotion = [](const std::string& line) { return line.find(" file=") == std::string::npos; };
  options.onProgress = CloseOnce([](const ProgressState& state) { return state.status == CatalogueText(kJa, 2000); });

  const DriverResult result = RunWith(options, true);

  ASSERT_NO_FATAL_FAILURE(ExpectOrdinaryEnd(result));
  EXPECT_EQ(LinesStartingWith(result, "close: posted").size(), 1u) << Transcript(result);
  EXPECT_EQ(DialogLines(result), std::vector<std::string>{Error(1)}) << Transcript(result);
  for (const std::string& line : ProgressLines(result)) {
    ProgressState state;
    ASSERT_TRUE(ParseProgressLine(line, state)) << line;
    EXPECT_FALSE(state.fileShown) << "the update phase began: " << line;
  }
  EXPECT_EQ(TreeDifferences(OldTree(), InstallFolder()), std::vector<std::string>{});
}

TEST_F(CloseTest, DuringTheUpdateJobIsIgnoredAndTheUpdateCompletes) {
  ASSERT_NO_FATAL_FAILURE(Install("large"));
  DriverOptions options;
  options.answers = {"OK"};
  // In slow motion up to the first record, so that the close comes during the job.
  options.slowMotion = [](const std::string& line) {
    ProgressState state;
    return !ParseProgressLine(line, state) || !state.fileShown || RecordIndex(state) == 0;
  };
  options.onProgress = CloseOnce([](const ProgressState& state) { return state.fileShown && RecordIndex(state) > 0; });

  const DriverResult result = RunWith(options, true);

  ASSERT_NO_FATAL_FAILURE(ExpectOrdinaryEnd(result));
  EXPECT_EQ(LinesStartingWith(result, "close: posted").size(), 1u) << Transcript(result);
  EXPECT_EQ(DialogLines(result), std::vector<std::string>{InformationDialogLine(kJa, kCompletionMessage)})
      << Transcript(result);
  ExpectNewTree();
}

TEST_F(CloseTest, WhileTheCompletionMessageIsOpenTheFollowUpProgramStillStarts) {
  ASSERT_NO_FATAL_FAILURE(Install("standard"));
  DriverOptions options;
  options.answers = {"Yes", "OK"};
  options.closes = {{1, CloseMoment::kWhileOpen}};

  const DriverResult result = RunWith(options, true);

  ASSERT_NO_FATAL_FAILURE(ExpectOrdinaryEnd(result));
  EXPECT_EQ(DialogLines(result),
            (std::vector<std::string>{Confirmation(), InformationDialogLine(kJa, kCompletionMessage)}))
      << Transcript(result);
  const std::string program = InstallFolder() + "Launcher.exe";
  ASSERT_TRUE(WaitFor([&] { return FileExists(program + ".ran"); }, 30000)) << "the follow-up program did not run";
  ASSERT_TRUE(::DeleteFileA((program + ".ran").c_str()));
  ExpectNewTree();
}

// The job's last question answered No while the dialog's thread is held: the job posts its final
// message and returns, and the dialog meets the close first, then the message that reads the
// worker (the file name and the error note). A second close comes while that message is open.
TEST_F(CloseTest, AfterTheJobHasReturnedAndWhileItsErrorIsOpenChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(Install("standard"));
  const std::string locked = InstallFolder() + "data\\story.txt";
  CHandle lock(::CreateFileA(locked.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(lock.IsValid());
  DriverOptions options;
  options.answers = {"Yes", "No", "OK"};
  options.closes = {{1, CloseMoment::kAsTheAnswerEndsTheJob}, {2, CloseMoment::kWhileOpen}};

  const DriverResult result = RunWith(options, true);
  lock.Close();

  ASSERT_NO_FATAL_FAILURE(ExpectOrdinaryEnd(result));
  EXPECT_NE(std::find(result.lines.begin(), result.lines.end(),
                      "close: posted, then the job ended before the dialog went on"),
            result.lines.end())
      << Transcript(result);
  // The file update step records the error as the retry question left it.
  std::vector<std::string> dialogs = DialogLines(result);
  static const std::regex osError("\\((\\d+):\\d+\\)");
  for (std::string& line : dialogs) line = std::regex_replace(line, osError, "($1:0)");
  EXPECT_EQ(dialogs,
            (std::vector<std::string>{Confirmation(), BoxLine(CatalogueText(kJa, 4001), CatalogueText(kJa, 1107)),
                                      Error(310, "data\\story.txt", ErrorNote(932))}))
      << Transcript(result);
}

// A close while the version check's own message is open: both messages still come, in order.
TEST_F(CloseTest, WhileTheFirstOfTwoMessagesIsOpenBothStillCome) {
  ASSERT_NO_FATAL_FAILURE(Install("standard"));
  Registry().RemoveProductKey();
  DriverOptions options;
  options.answers = {"Yes", "OK", "OK"};
  options.closes = {{1, CloseMoment::kWhileOpen}};

  const DriverResult result = RunWith(options, true);

  ASSERT_NO_FATAL_FAILURE(ExpectOrdinaryEnd(result));
  EXPECT_EQ(DialogLines(result), (std::vector<std::string>{Confirmation(), Error(601), Error(1)}))
      << Transcript(result);
}

}  // namespace
