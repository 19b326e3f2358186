// A file name that mkupdate lets through (it warns of it) but that no Windows path holds behind
// this install folder: the update ends with 308 before its first record, naming the file, and
// the product stays as it was, so that the player is never left with half an update.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>

#include "tests/e2e/catalogue_texts.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/product_tree.h"
#include "tests/e2e/update_texts.h"

namespace {

constexpr Language kJa = Language::kJapanese;

class LongNameTest : public EndToEndTest {};

TEST_F(LongNameTest, ANameThatDoesNotFitTheInstallFolderEndsWith308BeforeAnyChange) {
  ASSERT_NO_FATAL_FAILURE(Install("long_name"));
  const auto records = Executable().FileRecords();
  ASSERT_EQ(records.size(), 3u);
  const std::string longName = records.back().name;
  ASSERT_GE(InstallFolder().size() + longName.size(), static_cast<size_t>(MAX_PATH))
      << "the name must not fit behind this install folder";
  std::map<std::string, Bytes> installed;
  for (const auto& [relative, file] : ListTreeFiles(InstallFolder())) installed[relative] = ReadFileBytes(file.path);

  const DriverResult result = Run({"OK"});

  ASSERT_TRUE(result.exited) << Transcript(result);
  EXPECT_FALSE(result.unexpectedWindow) << Transcript(result);
  EXPECT_EQ(DialogLines(result),
            std::vector<std::string>{ErrorDialogLine(kJa, ErrorMessage(kJa, 308, 0, longName, ErrorNote(932)))})
      << Transcript(result);
  std::map<std::string, Bytes> now;
  for (const auto& [relative, file] : ListTreeFiles(InstallFolder())) now[relative] = ReadFileBytes(file.path);
  EXPECT_TRUE(now == installed) << "the records before the long name were carried out";
  DWORD level = 0;
  EXPECT_TRUE(Registry().ReadNumber("PL", std::to_string(kPatchLevelSlot), level));
  EXPECT_EQ(level, kRequiredPatchLevel);
  EXPECT_TRUE(result.childrenDone) << "the self-removal batch did not delete " << ExecutablePath();
}

}  // namespace
