// A whole update as a player meets it: question, both progress phases, completion message, the
// follow-up program, the product's files and registry values at their new state, and the update
// executable gone afterwards.
#include <gtest/gtest.h>

#include "script/script_format.h"
#include "tests/e2e/catalogue_texts.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/product_tree.h"
#include "tests/e2e/progress_line.h"
#include "tests/e2e/update_texts.h"
#include "tests/support/ansi_text.h"

namespace {

constexpr const char* kReplacedFile = "data\\story.txt";
constexpr const char* kFollowUpProgram = "Launcher.exe";

class FullUpdateTest : public EndToEndTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Install("standard"));
    // mkupdate ships a changed file whole as a write record; the record of this file, which the
    // old tree has, becomes a replace record, the fourth kind.
    ASSERT_TRUE(Executable().SetFileOperation(kReplacedFile, script::kOpReplace));
    ASSERT_NO_FATAL_FAILURE(SaveExecutable());
    for (const auto& record : Executable().FileRecords()) m_recordNames.push_back(AnsiToUtf8(record.name));
  }

  // The marker that the follow-up program leaves beside itself: its command line.
  static std::string MarkerOf(const std::string& program) {
    const Bytes bytes = ReadFileBytes(program + ".ran");
    return std::string(bytes.begin(), bytes.end());
  }

  void ExpectNewStateOfTheProduct() {
    EXPECT_EQ(TreeDifferences(NewTree(), InstallFolder()), std::vector<std::string>{});
    // Written and patched files carry the new tree's times; a replaced file the time it was copied.
    const auto installed = ListTreeFiles(InstallFolder());
    for (const auto& [relative, file] : ListTreeFiles(NewTree())) {
      const auto found = installed.find(relative);
      if (found == installed.end() || relative == kReplacedFile) continue;
      EXPECT_TRUE(SameWholeSecond(found->second.lastWrite, file.lastWrite)) << relative;
    }
    DWORD level = 0;
    EXPECT_TRUE(Registry().ReadNumber("PL", std::to_string(kPatchLevelSlot), level));
    EXPECT_EQ(level, kNewPatchLevel);
    std::string language;
    EXPECT_TRUE(Registry().ReadString("Settings", "Language", language));
    EXPECT_EQ(language, Utf8ToAnsi(u8"日本語"));
    DWORD volume = 0;
    EXPECT_TRUE(Registry().ReadNumber("Settings", "Volume", volume));
    EXPECT_EQ(volume, 80u);
    std::string obsolete;
    EXPECT_TRUE(Registry().KeyExists("Old"));
    EXPECT_FALSE(Registry().ReadString("Old", "Obsolete", obsolete));
  }

  std::vector<std::string> m_recordNames;
};

TEST_F(FullUpdateTest, BringsTheProductToItsNewStateAndStartsItsFollowUpProgram) {
  const DriverResult result = Run({"Yes", "OK"});

  ASSERT_TRUE(result.exited);
  EXPECT_FALSE(result.unexpectedWindow);
  EXPECT_EQ(DialogLines(result), (std::vector<std::string>{
                                     BoxLine(CatalogueText(Language::kJapanese, 4001), kConfirmationQuestion),
                                     InformationDialogLine(Language::kJapanese, kCompletionMessage),
                                 }))
      << Transcript(result);
  const auto progress = ProgressLines(result);
  std::vector<int> seen;
  EXPECT_TRUE(UpdateProgressFollows(progress, m_recordNames, seen)) << Transcript(result);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), static_cast<int>(m_recordNames.size()));
  ProgressState last;
  ASSERT_TRUE(ParseProgressLine(progress.back(), last));
  EXPECT_EQ(last.status, CatalogueText(Language::kJapanese, 1001));

  const std::string program = InstallFolder() + kFollowUpProgram;
  EXPECT_EQ(MarkerOf(program), "\"" + program + "\"");
  ASSERT_TRUE(::DeleteFileA((program + ".ran").c_str()));
  ExpectNewStateOfTheProduct();
  EXPECT_TRUE(result.childrenDone) << "the self-removal batch did not delete " << ExecutablePath();
}

TEST_F(FullUpdateTest, AFollowUpCommandWithBlanksInItsPathIsStartedInstead) {
  TempFolder elsewhere;
  const std::string folder = elsewhere / "Follow Up Program\\";
  ASSERT_TRUE(::CreateDirectoryA(folder.c_str(), nullptr));
  const std::string program = folder + "start game.exe";
  ASSERT_TRUE(::CopyFileA((NewTree() + kFollowUpProgram).c_str(), program.c_str(), FALSE));

  const DriverResult result = Run({"Yes", "OK"}, "\"" + program + "\"");

  ASSERT_TRUE(result.exited);
  EXPECT_FALSE(result.unexpectedWindow);
  // Started with the command line as given; Wine puts a program path that has blanks in quotes.
  const std::string commandLine = MarkerOf(program);
  EXPECT_TRUE(commandLine == program || commandLine == "\"" + program + "\"") << commandLine;
  EXPECT_FALSE(FileExists(InstallFolder() + kFollowUpProgram + ".ran")) << "the script's own program started";
  ExpectNewStateOfTheProduct();
  EXPECT_TRUE(result.childrenDone) << "the self-removal batch did not delete " << ExecutablePath();
}

}  // namespace
