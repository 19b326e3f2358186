// Outputs put in place together: when one cannot be, the others are taken back and the files they
// replaced are there again, as they were; nothing temporary is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "output_set.h"
#include "temp_dir.h"

namespace mkupdate {
namespace {

TEST(OutputSet, AnOutputThatCannotBePutInPlaceTakesTheOthersBack) {
  TempDir dir;
  PutFile(dir / "first.exe", "earlier first");
  std::vector<TemporaryOutput> outputs(3);
  const char* names[] = {"first.exe", "second.exe", "third.exe"};
  for (size_t i = 0; i < outputs.size(); ++i) {
    ASSERT_TRUE(outputs[i].Create(dir / names[i]).ok());
    PutFile(outputs[i].path(), std::string("new ") + names[i]);
  }
  // Made a folder, with a file in it, after the checks: the last rename fails.
  PutFile(dir / "third.exe/inside", "x");
  Status status = CommitAll(outputs);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.message().find("third.exe"), std::string::npos) << status.message();
  EXPECT_EQ(FileText(dir / "first.exe"), "earlier first");
  EXPECT_FALSE(std::filesystem::exists(dir / "second.exe"));
  outputs.clear();
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"first.exe", "third.exe"}));
}

TEST(OutputSet, EveryOutputIsPutInPlaceAndTheReplacedFilesGo) {
  TempDir dir;
  PutFile(dir / "first.exe", "earlier first");
  std::vector<TemporaryOutput> outputs(2);
  ASSERT_TRUE(outputs[0].Create(dir / "first.exe").ok());
  ASSERT_TRUE(outputs[1].Create(dir / "second.exe").ok());
  PutFile(outputs[0].path(), "new first");
  PutFile(outputs[1].path(), "new second");
  ASSERT_TRUE(CommitAll(outputs).ok());
  outputs.clear();
  EXPECT_EQ(FileText(dir / "first.exe"), "new first");
  EXPECT_EQ(FileText(dir / "second.exe"), "new second");
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files += entry.is_regular_file();
  EXPECT_EQ(files, 2u) << "a replaced file or a temporary one is left";
}

}  // namespace
}  // namespace mkupdate
