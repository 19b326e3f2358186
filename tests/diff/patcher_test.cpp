#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "common/file_replacement.h"
#include "diff/patcher.h"
#include "framework/handles.h"
#include "tests/diff/progress_recorder.h"
#include "tests/support/diff_builder.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr uint64_t kNewTime = 127262304000000000;  // 2004-04-14 00:00:00 UTC
// A marker put into m_lastOsError before a run; finding it afterwards shows that the run recorded
// no system error.
constexpr DWORD kUnrecorded = 0xDEAD;
constexpr char kTargetName[] = "game.dat";
// The result carries this name in both places, first in the work folder and then beside the
// target.
constexpr char kResultName[] = "orbatmp.bin";

uint64_t LastWriteTime(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  // Joins the two halves of the FILETIME into one number that compares directly with kNewTime; a
  // file that cannot be queried gives 0.
  return (uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
}

std::string Upper(std::string text) {
  // The lambda takes unsigned char because toupper is undefined for negative values, which plain
  // char gives for bytes above 0x7F.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

ByteVector Bytes(const std::string& text) { return ByteVector(text.begin(), text.end()); }

// An installed file in its own folder, a work folder beside it, and the difference file.
class PatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(::CreateDirectoryA(m_game.c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryA(m_work.c_str(), nullptr));
    m_run.m_workFolder = m_work;
    m_run.m_lastOsError = kUnrecorded;
    PutTarget(m_old);
  }

  // Writes a target and remembers its bytes and time as the state ExpectUntouched compares with.
  // It also redirects m_target, so later Apply calls work on the file named here. A failed ASSERT
  // leaves only this helper, not the calling test.
  void PutTarget(const ByteVector& bytes, const std::string& name = kTargetName) {
    m_target = m_game + name;
    ::SetFileAttributesA(m_target.c_str(), FILE_ATTRIBUTE_NORMAL);
    ASSERT_TRUE(WriteFileBytes(m_target, bytes));
    m_targetBytes = bytes;
    m_targetTime = LastWriteTime(m_target);
  }

  // New form: a copy across the first block boundary of the old form, then a literal.
  DiffBuilder StandardDiff(const std::string& name = kTargetName) const {
    DiffBuilder builder(name, m_old, m_new);
    builder.header.newTime = kNewTime;
    // Takes bytes 65000 to 66999, across 65536, and adds 5 more, so the new form has 2005 bytes.
    // m_new is built from the same ranges and has to change along with this line.
    builder.Copy(65000, 2000).Literal(Bytes("hello")).End();
    return builder;
  }

  int Apply(const DiffBuilder& builder) {
    EXPECT_TRUE(builder.Write(m_diffPath));
    return ApplyDifference(m_target.c_str(), m_diffPath.c_str(), m_run, m_recorder.Window(),
                           ProgressRecorder::kMessage);
  }

  void ExpectUntouched() const {
    EXPECT_EQ(ReadFileBytes(m_target), m_targetBytes);
    EXPECT_EQ(LastWriteTime(m_target), m_targetTime);
  }
  void ExpectPatched() const {
    EXPECT_EQ(ReadFileBytes(m_target), m_new);
    EXPECT_EQ(LastWriteTime(m_target), kNewTime);
  }
  void ExpectNoResultFiles() const {
    EXPECT_FALSE(FileExists(m_work + kResultName)) << "temporary result file left";
    for (const std::string& entry : ListTree(m_game)) EXPECT_FALSE(IsStagingName(entry)) << "staged result file left";
  }

  TempFolder m_folder;
  const std::string m_game = m_folder / "game\\";
  const std::string m_work = m_folder / "work\\";
  CRunContext m_run;
  const std::string m_diffPath = m_folder / "work\\orbatmp.dat";
  const ByteVector m_old = PatternBytes(200000, 3);
  // The initializer reads m_old, so it has to stay declared after it; in the same way the paths
  // above depend on m_folder.
  const ByteVector m_new = [this] {
    ByteVector bytes(m_old.begin() + 65000, m_old.begin() + 67000);
    for (char c : std::string("hello")) bytes.push_back(static_cast<unsigned char>(c));
    return bytes;
  }();
  std::string m_target;
  ByteVector m_targetBytes;
  uint64_t m_targetTime = 0;
  ProgressRecorder m_recorder;
};

TEST_F(PatcherTest, PatchesTheTargetAndStampsItsNewTime) {
  ASSERT_EQ(Apply(StandardDiff()), code::kOk);
  ExpectPatched();
  ExpectNoResultFiles();
  EXPECT_TRUE(FileExists(m_diffPath)) << "the caller deletes the difference file";
  EXPECT_EQ(m_run.m_lastOsError, kUnrecorded);
}

TEST_F(PatcherTest, ProgressOfOneSuccessfulPatch) {
  ASSERT_EQ(Apply(StandardDiff()), code::kOk);
  // 10 after the checks; the copy of 2000 bytes, inside one view of the old file, gives 80 and
  // the literal stays at 80; 90 when verified, 95 when in place.
  EXPECT_EQ(m_recorder.Posts(), (std::vector<LPARAM>{10, 80, 90, 95}));
}

TEST_F(PatcherTest, ProgressOfALongRebuildRisesStrictlyUpTo80) {
  // Blocks of the old form in reverse order, each shifted by 1000 bytes, with literals between.
  const ByteVector old = PatternBytes(1 << 20, 11);
  ByteVector newForm;
  DiffBuilder builder;
  // Runs from 15 * 65536 down to 65536. The size is a multiple of the step, so the unsigned start
  // hits 0 exactly and ends the loop. The lowest copy begins at 64536 and the highest ends at
  // 1047576, both inside the old form.
  for (uint32_t start = (1 << 20) - 65536; start > 0; start -= 65536) {
    builder.Copy(start - 1000, 65536).Literal(Bytes("--"));
    newForm.insert(newForm.end(), old.begin() + start - 1000, old.begin() + start - 1000 + 65536);
    newForm.push_back('-');
    newForm.push_back('-');
  }
  builder.End();
  // The builder needs the finished new form, which is known only after the loop. The commands are
  // therefore collected in a first builder and moved over to this one.
  DiffBuilder full(kTargetName, old, newForm);
  full.stream = builder.stream;
  PutTarget(old);

  ASSERT_EQ(Apply(full), code::kOk);
  EXPECT_EQ(ReadFileBytes(m_target), newForm);
  const std::vector<LPARAM> posts = m_recorder.Posts();
  // Guarantees at least two posts from the rebuild between the leading 10 and the closing 90 and
  // 95, so the slice below is not empty.
  ASSERT_GE(posts.size(), 5u);
  EXPECT_EQ(posts.front(), 10);
  EXPECT_EQ(posts[posts.size() - 2], 90);
  EXPECT_EQ(posts.back(), 95);
  const std::vector<LPARAM> rebuild(posts.begin() + 1, posts.end() - 2);
  // May be 10 a second time: the interpreter does its own counting and its first post can be 10,
  // so the strict rise is checked only within the rebuild.
  EXPECT_GE(rebuild.front(), 10);
  EXPECT_EQ(rebuild.back(), 80);
  for (size_t i = 1; i < rebuild.size(); ++i) EXPECT_GT(rebuild[i], rebuild[i - 1]) << "post " << i;
}

struct AlreadyNewCase {
  const char* name;
  std::function<void(DiffBuilder&)> spoil;
};
void PrintTo(const AlreadyNewCase& c, std::ostream* out) { *out << c.name; }

class PatcherAlreadyNewTest : public PatcherTest, public ::testing::WithParamInterface<AlreadyNewCase> {};

TEST_P(PatcherAlreadyNewTest, ReturnsZeroAndLeavesTheTargetAlone) {
  // The target already holds the new form, so the header's new size and new CRC match it.
  PutTarget(m_new);
  DiffBuilder builder = StandardDiff();
  GetParam().spoil(builder);
  EXPECT_EQ(Apply(builder), code::kOk);
  // The target also keeps its own time, although the header carries kNewTime.
  ExpectUntouched();
  ExpectNoResultFiles();
  EXPECT_TRUE(m_recorder.Posts().empty());
}

INSTANTIATE_TEST_SUITE_P(Headers, PatcherAlreadyNewTest,
                         ::testing::Values(AlreadyNewCase{"Intact", [](DiffBuilder&) {}},
                                           AlreadyNewCase{"EveryOtherFieldWrong",
                                                          [](DiffBuilder& b) {
                                                            b.header.magic[0] = 'X';
                                                            b.header.version = 7;
                                                            b.targetName = "other.dat";
                                                            b.header.oldSize = 1;
                                                            b.header.oldCrc = 1;
                                                            b.stream = {255};
                                                          }},
                                           AlreadyNewCase{"NoCommandStream", [](DiffBuilder& b) { b.stream.clear(); }}),
                         [](const ::testing::TestParamInfo<AlreadyNewCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(PatcherTest, NewSizeWithAnotherCrcIsNotNew) {
  ByteVector sameSize = m_new;
  // One flipped byte keeps the size of 2005 but changes the CRC. The target then goes through the
  // normal checks and fails as an old form, because 2005 is not 200000.
  sameSize[0] ^= 0xFF;
  PutTarget(sameSize);
  EXPECT_EQ(Apply(StandardDiff()), code::kDiffOldSize);
  ExpectUntouched();
}

TEST_F(PatcherTest, VersionsZeroAndOneAreAccepted) {
  for (uint32_t version : {0u, 1u}) {
    // Without a fresh old form the second turn would find the target already new and return kOk
    // before looking at the version.
    PutTarget(m_old);
    DiffBuilder builder = StandardDiff();
    builder.header.version = version;
    EXPECT_EQ(Apply(builder), code::kOk) << "version " << version;
    ExpectPatched();
  }
}

TEST_F(PatcherTest, TargetNameMatchesRegardlessOfCase) {
  for (const char* name : {"GAME.DAT", "Game.Dat"}) {
    PutTarget(m_old);
    EXPECT_EQ(Apply(StandardDiff(name)), code::kOk) << name;
    ExpectPatched();
  }
  // The reverse direction: capitals on disk, small letters in the difference file.
  PutTarget(m_old, "LOUD.DAT");
  EXPECT_EQ(Apply(StandardDiff("loud.dat")), code::kOk);
}

struct FailureCase {
  const char* name;
  std::function<void(DiffBuilder&)> change;
  size_t cutTo;  // the difference file is cut to this many bytes; 0 keeps it whole
  int expected;
  bool rebuildBegun;  // the checks passed, so 10 was posted
};
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class PatcherFailureTest : public PatcherTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PatcherFailureTest, RefusesAndLeavesTheTargetUntouched) {
  const FailureCase& c = GetParam();
  DiffBuilder builder = StandardDiff();
  c.change(builder);
  ByteVector bytes = builder.Build();
  if (c.cutTo != 0) bytes.resize(c.cutTo);
  ASSERT_TRUE(WriteFileBytes(m_diffPath, bytes));

  EXPECT_EQ(
      ApplyDifference(m_target.c_str(), m_diffPath.c_str(), m_run, m_recorder.Window(), ProgressRecorder::kMessage),
      c.expected);
  ExpectUntouched();
  ExpectNoResultFiles();
  EXPECT_EQ(m_run.m_lastOsError, kUnrecorded);
  const std::vector<LPARAM> posts = m_recorder.Posts();
  if (c.rebuildBegun) {
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts.front(), 10);
    EXPECT_LE(*std::max_element(posts.begin(), posts.end()), 80);
  } else {
    EXPECT_TRUE(posts.empty());
  }
}

void NoChange(DiffBuilder&) {}

INSTANTIATE_TEST_SUITE_P(
    Checks, PatcherFailureTest,
    ::testing::Values(
        FailureCase{"HeaderCutShort", NoChange, 43, code::kDiffHeader, false},
        FailureCase{"NameCutShort", NoChange, 44 + 4, code::kDiffHeader, false},
        FailureCase{"NameWithoutTerminatorIn260Bytes",
                    [](DiffBuilder& b) {
                      b.targetName = std::string(260, 'a');
                      b.terminateName = false;
                      b.stream = {0};
                    },
                    0, code::kDiffHeader, false},
        FailureCase{"NameOf259Characters", [](DiffBuilder& b) { b.targetName = std::string(259, 'a'); }, 0,
                    code::kDiffTargetName, false},
        FailureCase{"WrongMagic", [](DiffBuilder& b) { b.header.magic[7] = 'G'; }, 0, code::kDiffHeader, false},
        FailureCase{"WrongMagicBeforeVersion",
                    [](DiffBuilder& b) {
                      b.header.magic[0] = 'o';
                      b.header.version = 2;
                    },
                    0, code::kDiffHeader, false},
        FailureCase{"Version2", [](DiffBuilder& b) { b.header.version = 2; }, 0, code::kDiffVersion, false},
        FailureCase{"VersionBeforeName",
                    [](DiffBuilder& b) {
                      b.header.version = 0x100;
                      b.targetName = "other.dat";
                    },
                    0, code::kDiffVersion, false},
        FailureCase{"OtherName", [](DiffBuilder& b) { b.targetName = "game.da"; }, 0, code::kDiffTargetName, false},
        FailureCase{"NameWithTrailingBlank", [](DiffBuilder& b) { b.targetName = "game.dat "; }, 0,
                    code::kDiffTargetName, false},
        FailureCase{"NameWithFolder", [](DiffBuilder& b) { b.targetName = "game\\game.dat"; }, 0, code::kDiffTargetName,
                    false},
        FailureCase{"NameBeforeOldSize",
                    [](DiffBuilder& b) {
                      b.targetName = "x";
                      b.header.oldSize += 1;
                    },
                    0, code::kDiffTargetName, false},
        FailureCase{"OldSize", [](DiffBuilder& b) { b.header.oldSize -= 1; }, 0, code::kDiffOldSize, false},
        FailureCase{"OldSizeBeforeOldCrc",
                    [](DiffBuilder& b) {
                      b.header.oldSize += 1;
                      b.header.oldCrc ^= 1;
                    },
                    0, code::kDiffOldSize, false},
        FailureCase{"OldCrc", [](DiffBuilder& b) { b.header.oldCrc ^= 0x80000000; }, 0, code::kDiffOldCrc, false},
        FailureCase{"RefusedCode",
                    [](DiffBuilder& b) {
                      b.stream = {2, 'a', 'b', 248, 0};
                    },
                    0, code::kDiffStream, true},
        FailureCase{"NoEndCode", [](DiffBuilder& b) { b.stream.pop_back(); }, 0, code::kDiffStream, true},
        FailureCase{"CopyPastTheOldForm", [](DiffBuilder& b) { b.stream = DiffBuilder().Copy(199999, 2).End().stream; },
                    0, code::kDiffWrite, true},
        FailureCase{"ResultOneByteLonger",
                    [](DiffBuilder& b) {
                      b.stream.insert(b.stream.end() - 1, {1, '!'});
                    },
                    0, code::kDiffNewSize, true},
        FailureCase{
            "ResultOneByteShorter",
            [](DiffBuilder& b) { b.stream = DiffBuilder().Copy(65000, 2000).Literal(Bytes("hell")).End().stream; }, 0,
            code::kDiffNewSize, true},
        FailureCase{"ResultWithOtherCrc", [](DiffBuilder& b) { b.header.newCrc ^= 1; }, 0, code::kDiffNewCrc, true}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(PatcherTest, WorkFolderThatIsTheTargetsFolderNeedsNoIntermediateMove) {
  // A move between the two spellings of one path would first delete the result it moves.
  const std::string folders[] = {m_game, Upper(m_game), m_game.substr(0, m_game.size() - 1)};
  for (const std::string& folder : folders) {
    PutTarget(m_old);
    m_run.m_workFolder = folder;
    EXPECT_EQ(Apply(StandardDiff()), code::kOk) << folder;
    ExpectPatched();
    ExpectNoResultFiles();
  }
}

TEST_F(PatcherTest, ReadOnlyTargetIsLeftWithTheResultStagedBesideIt) {
  ASSERT_TRUE(::SetFileAttributesA(m_target.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(Apply(StandardDiff()), code::kDiffReplaceTarget);
  ExpectUntouched();
  EXPECT_NE(::GetFileAttributesA(m_target.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(ReadFileBytes(StagingPathFor(m_target)), m_new);
  EXPECT_EQ(LastWriteTime(StagingPathFor(m_target)), kNewTime);
  EXPECT_FALSE(FileExists(m_work + kResultName));
  EXPECT_EQ(m_recorder.Posts().back(), 90);
  EXPECT_EQ(m_run.m_lastOsError, kUnrecorded);
}

// The new form beside the target is a new file made in the target's folder, so that it takes
// that folder's permissions; a rename of the work folder's result would keep the work folder's.
// A second name of the work folder's result (a hard link) shows which file is which.
TEST_F(PatcherTest, TheResultIsCopiedBesideTheTargetNotMoved) {
  ASSERT_TRUE(WriteFileText(m_work + kResultName, "earlier"));
  const std::string secondName = m_folder / "second name of the result";
  ASSERT_TRUE(::CreateHardLinkA(secondName.c_str(), (m_work + kResultName).c_str(), nullptr));
  ASSERT_TRUE(::SetFileAttributesA(m_target.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(Apply(StandardDiff()), code::kDiffReplaceTarget);
  const std::string staged = StagingPathFor(m_target);
  EXPECT_EQ(ReadFileBytes(secondName), m_new) << "the result was not built in the work folder";
  EXPECT_EQ(ReadFileBytes(staged), m_new);
  EXPECT_NE(FileIndex(staged), 0u);
  EXPECT_NE(FileIndex(staged), FileIndex(secondName)) << "the work folder's result was moved beside the target";
  ::SetFileAttributesA(m_target.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A file of the product that has the form of another run's staged file is a leftover of a killed
// run and goes; files of every other name stay, the former fixed staging names among them.
TEST_F(PatcherTest, LeftoversOfKilledRunsGoAndEveryOtherFileStays) {
  const std::vector<std::string> kept = {"orbatmp.new",
                                         "orbatmp.bin",
                                         "orba0123456789abcdef",
                                         "orba0123456789abcdef.bin",
                                         "orba0123456789abcdeg.new",
                                         "orba0123456789abcde.new",
                                         "xorba0123456789abcdef.new"};
  for (const std::string& name : kept) ASSERT_TRUE(WriteFileText(m_game + name, "product file"));
  const std::string leftover = m_game + "orba0123456789abcdef.new";
  ASSERT_TRUE(WriteFileText(leftover, "left by a killed run"));
  ASSERT_TRUE(::SetFileAttributesA(leftover.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(Apply(StandardDiff()), code::kOk);
  ExpectPatched();
  EXPECT_FALSE(FileExists(leftover));
  const std::string text = "product file";
  for (const std::string& name : kept) {
    EXPECT_EQ(ReadFileBytes(m_game + name), std::vector<unsigned char>(text.begin(), text.end())) << name;
  }
}

TEST_F(PatcherTest, TargetInUseIsLeftWithTheResultStagedBesideIt) {
  CHandle reader(::CreateFileA(m_target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(reader.IsValid());
  EXPECT_EQ(Apply(StandardDiff()), code::kDiffReplaceTarget);
  reader.Close();
  ExpectUntouched();
  EXPECT_EQ(ReadFileBytes(StagingPathFor(m_target)), m_new);
  EXPECT_EQ(m_recorder.Posts().back(), 90);
}

TEST_F(PatcherTest, StagingOntoAFolderGives418) {
  const std::string staged = StagingPathFor(m_target);
  ASSERT_TRUE(::CreateDirectoryA(staged.c_str(), nullptr));
  // The error is the failing creation's own, not that of the cleanup after it.
  ::CreateFileA(staged.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD creationError = ::GetLastError();
  ASSERT_NE(creationError, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(Apply(StandardDiff()), code::kDiffStage);
  EXPECT_EQ(m_run.m_lastOsError, creationError);
  EXPECT_NE(::GetFileAttributesA(staged.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u) << "the folder in the way was touched";
  ExpectUntouched();
  EXPECT_FALSE(FileExists(m_work + kResultName));
  EXPECT_EQ(m_recorder.Posts().back(), 90);
}

TEST_F(PatcherTest, FilesThatCannotBeOpenedRecordTheSystemError) {
  struct Case {
    const char* name;
    std::string target;
    std::string workFolder;
    std::string difference;
    int expected;
    DWORD osError;
  };
  ASSERT_TRUE(StandardDiff().Write(m_diffPath));
  const Case cases[] = {
      {"missing target", m_game + "missing.dat", m_work, m_diffPath, code::kDiffOpenTarget, ERROR_FILE_NOT_FOUND},
      {"missing work folder", m_target, m_folder / "nowhere\\", m_diffPath, code::kDiffResultFile,
       ERROR_PATH_NOT_FOUND},
      {"missing difference file", m_target, m_work, m_folder / "missing.dif", code::kDiffOpenDiff,
       ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    m_run.m_workFolder = c.workFolder;
    m_run.m_lastOsError = kUnrecorded;
    EXPECT_EQ(
        ApplyDifference(c.target.c_str(), c.difference.c_str(), m_run, m_recorder.Window(), ProgressRecorder::kMessage),
        c.expected)
        << c.name;
    EXPECT_EQ(m_run.m_lastOsError, c.osError) << c.name;
    ExpectUntouched();
    ExpectNoResultFiles();
  }
  EXPECT_TRUE(m_recorder.Posts().empty());
}

TEST_F(PatcherTest, WorksWithoutAProgressWindow) {
  ASSERT_TRUE(StandardDiff().Write(m_diffPath));
  EXPECT_EQ(ApplyDifference(m_target.c_str(), m_diffPath.c_str(), m_run, nullptr, ProgressRecorder::kMessage),
            code::kOk);
  ExpectPatched();
}

TEST_F(PatcherTest, DoubleByteNameWhoseSecondByteIsABackslash) {
  ASSERT_EQ(::GetACP(), 932u) << "runs in the Japanese code page";
  const std::string name = "\x95\x5C.dat";  // a kanji whose second byte is 0x5C, then ".dat"
  PutTarget(m_old, name);
  ASSERT_TRUE(FileExists(m_target));
  EXPECT_EQ(Apply(StandardDiff(name)), code::kOk);
  ExpectPatched();
  ExpectNoResultFiles();
  EXPECT_FALSE(FileExists(m_game + "\x95\x5C" + StagingName()));
}

}  // namespace
