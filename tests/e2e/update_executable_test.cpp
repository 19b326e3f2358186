// The tests' editor of update executables: what it does not touch it writes back as it was.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/update_executable.h"

namespace {

class UpdateExecutableTest : public ::testing::TestWithParam<const char*> {
 protected:
  std::string Source() const { return UpdatesFolder() + GetParam() + "\\update.exe"; }
};

// Holds only for an unsigned source, because Save leaves a signature out.
TEST_P(UpdateExecutableTest, AnUneditedExecutableIsWrittenBackByteForByte) {
  UpdateExecutable update;
  std::string error;
  ASSERT_TRUE(update.Load(Source(), error)) << error;
  TempFolder folder;
  ASSERT_TRUE(update.Save(folder / "copy.exe"));
  // Compared inside EXPECT_TRUE so that a mismatch does not print both files' bytes.
  EXPECT_TRUE(ReadFileBytes(folder / "copy.exe") == ReadFileBytes(Source()));
}

TEST_P(UpdateExecutableTest, ANewProductKeyChangesOnlyTheFirstEntry) {
  UpdateExecutable update;
  std::string error;
  ASSERT_TRUE(update.Load(Source(), error)) << error;
  const Bytes script = update.Script();
  ASSERT_TRUE(update.SetText(ScriptText::kProductKey, "A much longer product key"));
  TempFolder folder;
  ASSERT_TRUE(update.Save(folder / "copy.exe"));

  UpdateExecutable copy;
  ASSERT_TRUE(copy.Load(folder / "copy.exe", error)) << error;
  ASSERT_EQ(copy.Entries().size(), update.Entries().size());
  // Starts at 1 because the first entry holds the key and is packed again; the others must match
  // in their stored form.
  for (size_t i = 1; i < copy.Entries().size(); ++i) {
    EXPECT_TRUE(copy.Entries()[i].data == update.Entries()[i].data) << "entry " << i + 1;
  }
  const Bytes edited = copy.Script();
  const std::string key = "A much longer product key";
  // Fatal, as the reads below need the 38 header bytes and the whole key.
  ASSERT_GT(edited.size(), 38 + key.size());
  // The length is stored low byte first: 25 characters give 25 and 0.
  EXPECT_EQ(edited[14] | edited[15] << 8, static_cast<int>(key.size()));
  EXPECT_EQ(std::string(edited.begin() + 38, edited.begin() + 38 + key.size()), key);
  // A script of 1000 bytes with a 10-byte key would grow to 1000 - 10 + 25 = 1015.
  EXPECT_EQ(edited.size(), script.size() - (script[14] | script[15] << 8) + key.size());
  // The records are found only if the stored length matches the longer key, since their start is
  // summed from the text lengths.
  EXPECT_EQ(copy.FileRecords().size(), update.FileRecords().size());
}

INSTANTIATE_TEST_SUITE_P(Updates, UpdateExecutableTest, ::testing::Values("standard", "large", "fine_entries"));

}  // namespace
