// Each class of failure as the player meets it, in Japanese: its message with the code and the
// operating-system error, the file name and the error note where they belong, and what is left
// of the product afterwards.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "framework/handles.h"
#include "tests/e2e/catalogue_texts.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/product_tree.h"
#include "tests/e2e/update_texts.h"
#include "tests/fixtures/fake_product.h"
#include "tests/support/lax_streams.h"

namespace {

constexpr Language kJa = Language::kJapanese;

// What the product looks like after the failed run.
enum class Left {
  kOldTree,        // nothing changed
  kNewTree,        // every file changed (the failure came in the registry step)
  kUpToTheRecord,  // the records before the failing one carried out, the rest not
};

class FailureTest;

struct FailureCase {
  const char* name;
  std::function<void(FailureTest&)> prepare;  // breaks the installation or the executable
  std::vector<std::string> answers;
  std::vector<std::string> dialogs;  // the lines of the message dialogs and boxes
  Left left = Left::kOldTree;
  const char* failingRecord = "";  // for kUpToTheRecord
};

void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.name; }

class FailureTest : public EndToEndTest, public ::testing::WithParamInterface<FailureCase> {
 public:
  // Corrupts the saved executable at a file offset.
  void CorruptExecutableAt(size_t offset, unsigned char value) {
    Bytes bytes = ReadFileBytes(ExecutablePath());
    ASSERT_LT(offset, bytes.size());
    bytes[offset] = value;
    ASSERT_TRUE(WriteFileBytes(ExecutablePath(), bytes));
  }
  // Offset in the saved file of a byte of its first compressed entry whose damage is noticed.
  size_t NoticedDamage() {
    UpdateExecutable saved;
    std::string error;
    if (!saved.Load(ExecutablePath(), error)) {
      ADD_FAILURE() << error;
      return 0;
    }
    const size_t damage = NoticedDamageInFirstCompressedEntry(saved, ReadFileBytes(ExecutablePath()));
    if (damage == 0) ADD_FAILURE() << "no compressed entry, or none whose damage is noticed";
    return damage;
  }
  void ChangeInstalledFile(const std::string& relative) {
    Bytes bytes = ReadFileBytes(InstallFolder() + relative);
    ASSERT_FALSE(bytes.empty());
    bytes[bytes.size() / 2] ^= 0x5A;
    ASSERT_TRUE(WriteFileBytes(InstallFolder() + relative, bytes));
  }
  void LockInstalledFile(const std::string& relative) {
    // Readable by others, not writable: the copy onto it fails, the test can still read it.
    m_lock.Attach(::CreateFileA((InstallFolder() + relative).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(m_lock.IsValid());
  }

  CHandle m_lock;
};

std::string Confirmation() { return BoxLine(CatalogueText(kJa, 4001), kConfirmationQuestion); }
std::string Error(int code, unsigned osError = 0, const std::string& file = "", const std::string& note = "") {
  return ErrorDialogLine(kJa, ErrorMessage(kJa, code, osError, file, note));
}
std::string Cancelled() { return Error(1); }
const std::string kNote = ErrorNote(932);

const FailureCase kCases[] = {
    {"CorruptPackageDirectory",
     [](FailureTest& test) { test.CorruptExecutableAt(test.Executable().PackageOffset(), 'X'); },
     {"OK"},
     {Error(103)}},
    {"CorruptCompressedEntry",
     [](FailureTest& test) {
       const size_t damage = test.NoticedDamage();
       test.CorruptExecutableAt(damage,
                                static_cast<unsigned char>(ReadFileBytes(test.ExecutablePath())[damage] ^ 0xFF));
     },
     {"OK"},
     {Error(106)}},
    {"ScriptEntryThatOnlyLibdeflateWouldDecode",
     [](FailureTest& test) {
       test.Executable().SetFirstEntryContainer(LaxContainer());
       test.SaveExecutable();
     },
     {"OK"},
     {Error(106)}},
    {"ScriptCutShort",
     [](FailureTest& test) {
       test.Executable().CutScript(20);
       test.SaveExecutable();
     },
     {"OK"},
     {Error(202)}},  // the (empty) current file name on its own line
    {"WrongOldFileForAPatch",
     [](FailureTest& test) { test.ChangeInstalledFile("data\\maps.dat"); },
     {"Yes", "OK"},
     {Confirmation(), Error(414, 0, "data\\maps.dat", kNote)},
     Left::kUpToTheRecord,
     "data\\maps.dat"},
    {"LockedTargetAnsweredNo",
     [](FailureTest& test) { test.LockInstalledFile("data\\story.txt"); },
     {"Yes", "No", "OK"},
     {Confirmation(), BoxLine(CatalogueText(kJa, 4001), CatalogueText(kJa, 1107)),
      Error(310, ERROR_ACCESS_DENIED, "data\\story.txt", kNote)},
     Left::kUpToTheRecord,
     "data\\story.txt"},
    {"RegistryKeyToDeleteFromIsMissing",
     [](FailureTest& test) { ::RegDeleteKeyA(HKEY_CURRENT_USER, (test.Registry().KeyPath() + "\\Old").c_str()); },
     {"Yes", "OK"},
     {Confirmation(), Error(509, 0, "", kNote)},
     Left::kNewTree},
    {"NoProductKey",
     [](FailureTest& test) { test.Registry().RemoveProductKey(); },
     {"Yes", "OK", "OK"},
     {Confirmation(), Error(601), Cancelled()}},
    {"ProductExecutableMissing",
     [](FailureTest& test) { ASSERT_TRUE(::DeleteFileA((test.InstallFolder() + "Tarvo.EXE").c_str())); },
     {"Yes", "OK", "OK"},
     {Confirmation(), Error(602), Cancelled()}},
    {"WrongPatchLevel",
     [](FailureTest& test) { test.Registry().SetPatchLevel(EndToEndTest::kPatchLevelSlot, 1); },
     {"Yes", "OK"},
     {Confirmation(), Error(603)}},
};

TEST_P(FailureTest, ShowsItsMessageAndLeavesTheProductAsItWas) {
  const FailureCase& failure = GetParam();
  ASSERT_NO_FATAL_FAILURE(Install("standard"));
  ASSERT_NO_FATAL_FAILURE(failure.prepare(*this));
  std::map<std::string, Bytes> installed;  // what the run starts from
  for (const auto& [relative, file] : ListTreeFiles(InstallFolder())) installed[relative] = ReadFileBytes(file.path);

  const DriverResult result = Run(failure.answers);
  m_lock.Close();

  ASSERT_TRUE(result.exited);
  EXPECT_FALSE(result.unexpectedWindow);
  EXPECT_EQ(DialogLines(result), failure.dialogs) << Transcript(result);
  EXPECT_TRUE(result.childrenDone) << "the self-removal batch did not delete " << ExecutablePath();

  switch (failure.left) {
    case Left::kOldTree: {
      // As the test installed it (which may differ from the old tree on purpose).
      std::map<std::string, Bytes> now;
      for (const auto& [relative, file] : ListTreeFiles(InstallFolder())) now[relative] = ReadFileBytes(file.path);
      EXPECT_TRUE(now == installed);
      break;
    }
    case Left::kNewTree:
      EXPECT_EQ(TreeDifferences(NewTree(), InstallFolder()), std::vector<std::string>{});
      break;
    case Left::kUpToTheRecord: {
      bool before = true;
      for (const auto& record : Executable().FileRecords()) {
        if (record.name == failure.failingRecord) before = false;
        const std::string path = InstallFolder() + record.name;
        const std::string expectedPath = (before ? NewTree() : OldTree()) + record.name;
        if (record.name == failure.failingRecord) {
          EXPECT_TRUE(ReadFileBytes(path) == installed.at(record.name)) << record.name << " changed";
        } else {
          EXPECT_EQ(FileExists(path), FileExists(expectedPath)) << record.name;
          EXPECT_EQ(ReadFileBytes(path), ReadFileBytes(expectedPath)) << record.name;
        }
      }
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Classes, FailureTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

}  // namespace
