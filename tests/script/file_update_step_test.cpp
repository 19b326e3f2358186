#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/error_codes.h"
#include "common/resource_ids.h"
#include "diff/patcher.h"
#include "framework/handles.h"
#include "framework/string_table.h"
#include "script/file_update_step.h"
#include "script/script_format.h"
#include "script/update_worker.h"
#include "tests/script/script_file.h"
#include "tests/support/dialog_stand_in.h"
#include "tests/support/diff_builder.h"
#include "tests/support/file_times.h"
#include "tests/support/product_registry.h"
#include "tests/support/script_builder.h"
#include "tests/support/temp_folder.h"

namespace {

using Messages = std::vector<WorkerMessage>;

constexpr DWORD kMiB = 1024 * 1024;
// File times count in units of 100 nanoseconds, so ten million make a second.
constexpr uint64_t kTicksPerSecond = 10000000;

// Leaves the file name empty. Tests find M(1, 1) equal to a message that does carry a name, so
// equality covers just the two numbers and a name needs a check of its own.
WorkerMessage M(WPARAM wParam, LPARAM lParam) { return {wParam, lParam, {}}; }

Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

uint64_t NowTicks() {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  return ToTicks(now);
}

uint64_t LastWriteTicks(const std::string& path) {
  // A file that cannot be examined gives 0, so a missing file shows up as a wrong time in the
  // comparison and not as an error of its own.
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return ToTicks(data.ftLastWriteTime);
}

bool IsReadOnly(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  // The invalid value has all bits set, so without the first test a missing file would pass for a
  // read-only one.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

void MakeReadOnly(const std::string& path) { ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY); }

// Names of everything below folder, with their contents, to show that nothing changed.
std::vector<std::string> Tree(const std::string& folder) {
  // The folder has to end in a backslash, since entries are appended to it directly. Subfolders
  // keep their trailing backslash and get no content, so a result may read "keep\" and
  // "keep\a.txt=a". Comparing two such lists shows changed content as well as added or removed
  // names.
  std::vector<std::string> tree = ListTree(folder);
  for (std::string& entry : tree) {
    if (entry.back() == '\\') continue;
    const Bytes bytes = ReadFileBytes(folder + entry);
    entry += "=" + std::string(bytes.begin(), bytes.end());
  }
  return tree;
}

// A difference file for name that keeps the first 3 bytes of oldForm and adds newTail.
Bytes Difference(const std::string& name, const Bytes& oldForm, const std::string& newTail, uint64_t newTime = 0) {
  // The old form needs at least three bytes. "version one" with the tail " two" becomes "ver two",
  // and "old" with " and new" becomes "old and new". The builder also gets the old form itself, so
  // a difference made from another old form is refused by the patcher.
  const Bytes newForm = TextBytes(std::string(oldForm.begin(), oldForm.begin() + 3) + newTail);
  DiffBuilder builder(name, oldForm, newForm);
  builder.header.newTime = newTime;
  return builder.Copy(0, 3).Literal(TextBytes(newTail)).End().Build();
}

// Gives the worker the thread function it has to be constructed with. The tests call the step on
// their own thread and start no job.
UINT __cdecl NoJob(LPVOID) { return 0; }

// The file update step run in-process against a script file, a product key of its own with a
// temporary install folder, and a stand-in for the dialog.
class FileUpdateStepTest : public ::testing::Test {
 protected:
  // Connects the parts the step relies on: it finds the install folder through the product key
  // named in the worker's settings, and the work folder through the run context.
  void SetUp() override {
    m_registry.SetInstallFolder(m_install.Path());
    m_run.m_workFolder = m_work.Path();
    m_run.m_lastOsError = 0;
    m_worker.m_settings.productKeyName = m_registry.Name();
  }

  int Run(const ScriptBuilder& builder) { return Run(builder.Build()); }

  // Writes the script into the work folder, opens it at its first file record (the scripts here
  // have no texts) and runs the step.
  int Run(const Bytes& script) {
    script::Header header;
    // A test may call Run several times. The handle of the earlier script is closed first because
    // the same file is then written anew.
    m_script.Close();
    m_script = OpenScriptAtRecords(m_work / "orbapatch.dat", script, header);
    EXPECT_TRUE(m_script.IsValid());
    // The count is taken from the header here because the step itself starts behind the header and
    // relies on the worker's setting. With the setting left at 0 it would carry out no record.
    m_worker.m_settings.fileRecordCount = header.fileRecordCount;
    return RunFileUpdateStep(m_worker, m_script.Get());
  }

  // Moving by zero from the current position changes nothing and returns the position, which shows
  // how many bytes the step has consumed.
  DWORD ScriptPosition() const { return ::SetFilePointer(m_script.Get(), 0, nullptr, FILE_CURRENT); }
  bool TempDataLeft() const { return FileExists(m_work / "orbatmp.dat"); }

  TempFolder m_install;
  TempFolder m_work;
  ProductRegistry m_registry{"FileStep"};
  // The order of these members matters: the worker is constructed from the run context, and the
  // window from the worker. Since they are destroyed in reverse order, the script's handle is
  // closed before the work folder object goes.
  CRunContext m_run;
  CUpdateWorker m_worker{m_run, &ApplyDifference, &NoJob};
  DialogStandIn m_window{m_worker};
  CHandle m_script;
};

TEST_F(FileUpdateStepTest, CountZeroReadsAndPostsNothing) {
  ScriptBuilder builder;
  Bytes script = builder.Build();
  const Bytes trailing = TextBytes("not a record");
  // The extra bytes would make a broken record. The step must go by the count alone, so it returns
  // success with the position still at the end of the header.
  script.insert(script.end(), trailing.begin(), trailing.end());

  EXPECT_EQ(Run(script), code::kOk);
  EXPECT_EQ(ScriptPosition(), sizeof(script::Header));
  EXPECT_TRUE(m_window.Messages().empty()) << Describe(m_window.Messages());
}

TEST_F(FileUpdateStepTest, WriteCreatesMissingFoldersAndStampsTheRecordTimeToWholeSeconds) {
  const uint64_t time = UtcTicks(2021, 6, 15, 12, 34, 56, 789);
  ScriptBuilder builder;
  builder.AddFile(script::kOpWrite, "data\\maps\\level1.map", TextBytes("level one"), time);

  EXPECT_EQ(Run(builder), code::kOk);
  const std::string target = m_install / "data\\maps\\level1.map";
  EXPECT_EQ(ReadFileBytes(target), TextBytes("level one"));
  // The integer division drops the fraction of a second: 12:34:56.789 in the record becomes
  // 12:34:56.000 on the file.
  EXPECT_EQ(LastWriteTicks(target), time / kTicksPerSecond * kTicksPerSecond);
  const Messages messages = m_window.Messages();
  EXPECT_EQ(messages, (Messages{M(1, 1), M(2, 20), M(2, 40), M(2, 60), M(2, 80), M(2, 100)})) << Describe(messages);
  EXPECT_EQ(messages[0].fileName, "data\\maps\\level1.map");
  EXPECT_FALSE(TempDataLeft());
}

// The third record deletes what the first one wrote, so the result depends on the records being
// carried out in order. The number in each handshake is the record's place, from 1 to 3.
TEST_F(FileUpdateStepTest, RecordsFollowEachOtherAndLeaveTheScriptAtTheFirstRegistryRecord) {
  WriteFileText(m_install / "old.txt", "old");
  ScriptBuilder builder;
  builder.AddFile(script::kOpWrite, "a.txt", TextBytes("first"))
      .AddFile(script::kOpReplace, "old.txt", TextBytes("replaced"))
      .AddFile(script::kOpDelete, "a.txt")
      .SetNumber("", "Value", 3);
  const Bytes script = builder.Build();

  EXPECT_EQ(Run(script), code::kOk);
  EXPECT_FALSE(FileExists(m_install / "a.txt"));
  EXPECT_EQ(ReadFileBytes(m_install / "old.txt"), TextBytes("replaced"));
  // The registry record is the last thing in the script and consists of its header and the five
  // characters of "Value". Counting back from the end gives its start, where the registry step has
  // to find the position.
  EXPECT_EQ(ScriptPosition(), script.size() - sizeof(script::RegistryRecordHeader) - std::strlen("Value"));
  const Messages messages = m_window.Messages();
  EXPECT_EQ(messages, (Messages{M(1, 1), M(2, 20), M(2, 40), M(2, 60), M(2, 80), M(2, 100),  //
                                M(1, 2), M(2, 20), M(2, 40), M(2, 60), M(2, 80), M(2, 100),  //
                                M(1, 3), M(2, 50), M(2, 100)}))
      << Describe(messages);
}

class NewFormTest : public FileUpdateStepTest, public ::testing::WithParamInterface<uint8_t> {};

// The new form of a written, replaced or patched file is a file made in the target's folder (it
// takes that folder's permissions there), not the work folder's file renamed into it: a second
// name (hard link) of the work folder's file shows which file the target became. Files of the
// product named like a staged form of another kind stay; one of the exact form, left by a killed
// run, goes.
TEST_P(NewFormTest, IsMadeInTheTargetsFolderAndLeavesTheProductsOtherFiles) {
  const uint8_t operation = GetParam();
  const std::string target = m_install / "game.dat";
  WriteFileText(target, "old");
  const std::vector<std::string> productFiles = {"orbatmp.new", "orbatmp.bin", "orbatmp.dat", "orba0123456789abcdef",
                                                 "orba0123456789abcdef.bin"};
  for (const std::string& name : productFiles) WriteFileText(m_install / name, "product");
  // Has the exact staged form: "orba", sixteen hexadecimal digits and ".new". Of the product's
  // names above, "orbatmp.new" has the ending without the digits, and the last two have the digits
  // without the ending.
  const std::string leftover = m_install / "orbafedcba9876543210.new";
  WriteFileText(leftover, "left by a killed run");
  // The work folder's files, each with a second name that outlives its deletion.
  const std::string workFile = m_work / (operation == script::kOpPatch ? "orbatmp.bin" : "orbatmp.dat");
  WriteFileText(workFile, "earlier");
  const std::string secondName = m_work / "second name";
  // Two names now lead to one file. When the step deletes its work file, the content stays
  // reachable through the second name, which lies outside the names the step uses.
  ASSERT_TRUE(::CreateHardLinkA(secondName.c_str(), workFile.c_str(), nullptr));
  ScriptBuilder builder;
  builder.AddFile(
      operation, "game.dat",
      operation == script::kOpPatch ? Difference("game.dat", TextBytes("old"), " and new") : TextBytes("old and new"));

  EXPECT_EQ(Run(builder), code::kOk);
  EXPECT_EQ(ReadFileBytes(target), TextBytes("old and new"));
  // Holds only if the step wrote into the existing work file. Had it deleted that file and made
  // another, the second name would still show "earlier".
  EXPECT_EQ(ReadFileBytes(secondName), TextBytes("old and new")) << "not built in the work folder";
  // A rename keeps a file's index, so equal indexes would mean that the work folder's file itself
  // was moved over the target.
  EXPECT_NE(FileIndex(target), FileIndex(secondName)) << "the work folder's file was moved into the product";
  EXPECT_FALSE(FileExists(leftover));
  for (const std::string& name : productFiles) EXPECT_EQ(ReadFileBytes(m_install / name), TextBytes("product")) << name;
  std::vector<std::string> expected = productFiles;
  expected.push_back("game.dat");
  std::sort(expected.begin(), expected.end());
  // The leftover is missing from the expected list, so this also shows that no staged file of the
  // step's own was left behind.
  EXPECT_EQ(ListTree(m_install.Path()), expected);
  ::DeleteFileA(secondName.c_str());
}

INSTANTIATE_TEST_SUITE_P(Operations, NewFormTest,
                         ::testing::Values(script::kOpWrite, script::kOpReplace, script::kOpPatch));

struct ReadOnlyCase {
  const char* label;
  uint8_t operation;
  // False for delete alone; the other operations leave a writable file with the new content.
  bool targetRemains;
};

class ReadOnlyTargetTest : public FileUpdateStepTest, public ::testing::WithParamInterface<ReadOnlyCase> {};

// Windows refuses to delete or replace a file that has the read-only attribute, so the step has to
// clear the attribute first. Without that, each of the four operations would fail on this target.
TEST_P(ReadOnlyTargetTest, IsClearedAndCarriedOut) {
  const std::string target = m_install / "readonly.dat";
  WriteFileText(target, "old");
  MakeReadOnly(target);
  ScriptBuilder builder;
  const uint8_t operation = GetParam().operation;
  builder.AddFile(operation, "readonly.dat",
                  operation == script::kOpDelete  ? Bytes{}
                  : operation == script::kOpPatch ? Difference("readonly.dat", TextBytes("old"), " and new")
                                                  : TextBytes("old and new"));

  EXPECT_EQ(Run(builder), code::kOk);
  if (GetParam().targetRemains) {
    EXPECT_EQ(ReadFileBytes(target), TextBytes("old and new"));
    EXPECT_FALSE(IsReadOnly(target));
  } else {
    EXPECT_FALSE(FileExists(target));
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, ReadOnlyTargetTest,
                         ::testing::Values(ReadOnlyCase{"Write", script::kOpWrite, true},
                                           ReadOnlyCase{"Replace", script::kOpReplace, true},
                                           ReadOnlyCase{"Delete", script::kOpDelete, false},
                                           ReadOnlyCase{"Patch", script::kOpPatch, true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(FileUpdateStepTest, PatchTurnsTheOldFormIntoTheNewOneBetweenTheStepsHandshakes) {
  const std::string target = m_install / "game.dat";
  WriteFileText(target, "version one");
  const uint64_t newTime = UtcTicks(2022, 3, 4, 5, 6, 7, 0);
  ScriptBuilder builder;
  // The difference names the file in capitals while the record uses small letters, so the
  // patcher's name check must ignore case. The new time travels in the difference file, as the
  // record itself is given none.
  builder.AddFile(script::kOpPatch, "game.dat", Difference("GAME.DAT", TextBytes("version one"), " two", newTime));

  EXPECT_EQ(Run(builder), code::kOk);
  EXPECT_EQ(ReadFileBytes(target), TextBytes("ver two"));
  EXPECT_EQ(LastWriteTicks(target), newTime);
  EXPECT_FALSE(TempDataLeft());
  EXPECT_FALSE(FileExists(m_work / "orbatmp.bin"));
  EXPECT_EQ(Tree(m_install.Path()), std::vector<std::string>{"game.dat=ver two"});
  const Messages messages = m_window.Messages();
  // The last three messages are indexed from the end, which needs a list of some length. How many
  // progress messages the patcher sends between 10 and 90 is left open; only the fixed steps
  // around them are compared.
  ASSERT_GE(messages.size(), 5u) << Describe(messages);
  EXPECT_EQ(messages.front(), M(1, 1));
  EXPECT_EQ(messages[1], M(2, 10)) << Describe(messages);
  EXPECT_EQ(messages[messages.size() - 3], M(2, 90)) << Describe(messages);
  EXPECT_EQ(messages[messages.size() - 2], M(2, 95)) << Describe(messages);
  EXPECT_EQ(messages.back(), M(2, 100));
}

TEST_F(FileUpdateStepTest, APatcherFailureIsReturnedAsItComesAndTheDifferenceFileRemoved) {
  struct Case {
    const char* label;
    Bytes difference;
    int result;
  };
  // The first difference is right for this content but names another file. The second differs from
  // the target's content in one capital letter, enough to change the checksum.
  const Case cases[] = {
      {"another file's difference", Difference("other.dat", TextBytes("version one"), " two"), code::kDiffTargetName},
      {"another old form", Difference("game.dat", TextBytes("version One"), " two"), code::kDiffOldCrc},
  };
  const std::string target = m_install / "game.dat";
  WriteFileText(target, "version one");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptBuilder builder;
    builder.AddFile(script::kOpPatch, "game.dat", c.difference);
    EXPECT_EQ(Run(builder), c.result);
    EXPECT_EQ(ReadFileBytes(target), TextBytes("version one"));
    EXPECT_FALSE(TempDataLeft());
  }
  // One window collects the messages of both runs. Each run gets as far as its handshake and fails
  // before the first progress step, hence two equal entries.
  const Messages messages = m_window.Messages();
  EXPECT_EQ(messages, (Messages{M(1, 1), M(1, 1)})) << Describe(messages);
}

TEST_F(FileUpdateStepTest, DeleteOfAMissingFileSucceeds) {
  ScriptBuilder builder;
  builder.AddFile(script::kOpDelete, "missing.txt");

  EXPECT_EQ(Run(builder), code::kOk);
  const Messages messages = m_window.Messages();
  EXPECT_EQ(messages, (Messages{M(1, 1), M(2, 50), M(2, 100)})) << Describe(messages);
}

// Replace demands an existing target and finds out after the handshake but before the data. The
// script therefore stands behind the 15 characters of "sub\missing.txt", with the three bytes of
// "new" still unread.
TEST_F(FileUpdateStepTest, ReplaceOfAMissingFileFailsAfterTheHandshakeNamingTheFile) {
  ScriptBuilder builder;
  builder.AddFile(script::kOpReplace, "sub\\missing.txt", TextBytes("new"));

  EXPECT_EQ(Run(builder), code::kReplaceTargetMissing);
  EXPECT_EQ(m_worker.m_currentFileName, "sub\\missing.txt");
  EXPECT_FALSE(FileExists(m_install / "sub\\missing.txt"));
  EXPECT_FALSE(TempDataLeft()) << "no data is read before the target is examined";
  EXPECT_EQ(ScriptPosition(), sizeof(script::Header) + sizeof(script::FileRecordHeader) + 15);
  const Messages messages = m_window.Messages();
  EXPECT_EQ(messages, (Messages{M(1, 1)})) << Describe(messages);
}

TEST_F(FileUpdateStepTest, ReplaceTakesNoWildcardForAnExistingFile) {
  WriteFileText(m_install / "abc.txt", "abc");
  // Both patterns would match abc.txt in a directory search. The step has to test for a file of
  // exactly this name, or it would go on to replace something that is not there.
  for (const char* name : {"a?c.txt", "*.txt"}) {
    SCOPED_TRACE(name);
    ScriptBuilder builder;
    builder.AddFile(script::kOpReplace, name, TextBytes("new"));
    EXPECT_EQ(Run(builder), code::kReplaceTargetMissing);
    EXPECT_EQ(ReadFileBytes(m_install / "abc.txt"), TextBytes("abc"));
  }
}

struct BitsCase {
  const char* label;
  uint8_t operation;
  bool withData;
  int result;
  Messages messages;
};

class OperationBitsTest : public FileUpdateStepTest, public ::testing::WithParamInterface<BitsCase> {};

// The target exists with "old" content in a folder of its own; the record carries "new" or
// nothing, and the time of a write record.
TEST_P(OperationBitsTest, FirstSetBitInTheOrderWriteReplaceDeletePatchDecides) {
  const BitsCase& c = GetParam();
  const uint64_t time = UtcTicks(2020, 2, 3, 4, 5, 6, 0);
  const std::string target = m_install / "f.txt";
  WriteFileText(target, "old");
  const uint64_t oldTime = LastWriteTicks(target);
  ScriptBuilder builder;
  builder.AddFile(c.operation, "f.txt", c.withData ? TextBytes("new") : Bytes{}, time);

  EXPECT_EQ(Run(builder), c.result);
  const Messages messages = m_window.Messages();
  EXPECT_EQ(messages, c.messages) << Describe(messages);
  // Works out the expected operation from the bits themselves, in the order write, replace,
  // delete. 0 stands for the cases in which the target must keep both its content and its time.
  const uint8_t first = c.operation & script::kOpWrite     ? script::kOpWrite
                        : c.operation & script::kOpReplace ? script::kOpReplace
                        : c.operation & script::kOpDelete  ? script::kOpDelete
                                                           : 0;
  if (first == script::kOpWrite) {
    EXPECT_EQ(ReadFileBytes(target), TextBytes("new"));
    EXPECT_EQ(LastWriteTicks(target), time);
  } else if (first == script::kOpReplace) {
    EXPECT_EQ(ReadFileBytes(target), TextBytes("new"));
    // The record carries a time in 2020, but a replaced file gets the time at which it was
    // written.
    EXPECT_NE(LastWriteTicks(target), time) << "replace sets no time";
  } else if (first == script::kOpDelete) {
    EXPECT_FALSE(FileExists(target));
  } else {
    EXPECT_EQ(ReadFileBytes(target), TextBytes("old"));
    EXPECT_EQ(LastWriteTicks(target), oldTime);
  }
}

// What a record that copies data to its target sends: the handshake with the record's number and
// five progress steps. A delete has two steps, 50 and 100.
const Messages kCopied = {M(1, 1), M(2, 20), M(2, 40), M(2, 60), M(2, 80), M(2, 100)};

// 0x03 is write (0x01) with delete (0x02), and 0x0A is replace (0x08) with delete. 0x06 is delete
// with patch (0x04); it carries no difference data and still succeeds, as delete comes first.
// Neither 0x00 nor 0x10 has a known bit, which is noticed after the handshake.
INSTANTIATE_TEST_SUITE_P(
    Bits, OperationBitsTest,
    ::testing::Values(BitsCase{"WriteAndDelete03", 0x03, true, code::kOk, kCopied},
                      BitsCase{"ReplaceAndDelete0A", 0x0A, true, code::kOk, kCopied},
                      BitsCase{"DeleteAndPatch06", 0x06, false, code::kOk, {M(1, 1), M(2, 50), M(2, 100)}},
                      BitsCase{"None00", 0x00, false, code::kFileNoOperation, {M(1, 1)}},
                      BitsCase{"Unknown10", 0x10, false, code::kFileNoOperation, {M(1, 1)}}),
    [](const auto& info) { return std::string(info.param.label); });

struct HeaderCase {
  const char* label;
  size_t offset;  // in the record header
  uint16_t value;
  int result;
};

class RecordHeaderTest : public FileUpdateStepTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(RecordHeaderTest, IsRefusedBeforeAnythingIsTouched) {
  ScriptBuilder builder;
  builder.AddFile(script::kOpWrite, "f.txt", TextBytes("new"));
  Bytes script = builder.Build();
  // Overwrites one 16-bit field of the first record, which begins right behind the script header.
  // The rest of the record stays valid, so the changed field is the sole cause of the refusal.
  std::memcpy(&script[sizeof(script::Header) + GetParam().offset], &GetParam().value, sizeof(uint16_t));

  EXPECT_EQ(Run(script), GetParam().result);
  EXPECT_FALSE(FileExists(m_install / "f.txt"));
  EXPECT_TRUE(m_window.Messages().empty());
}

// A record header has 20 bytes, so 16 is too small and 21 too large: the field must match exactly.
// 0x4654 is stored low byte first, as "T" and then "F".
INSTANTIATE_TEST_SUITE_P(Fields, RecordHeaderTest,
                         ::testing::Values(HeaderCase{"HeaderSize16", 2, 16, code::kFileHeaderSize},
                                           HeaderCase{"HeaderSize21", 2, 21, code::kFileHeaderSize},
                                           HeaderCase{"SignatureTF", 0, 0x4654, code::kFileSignature}),
                         [](const auto& info) { return std::string(info.param.label); });

// The target already has content, so success shows that the write leaves none of it behind when
// there is no data to copy.
TEST_F(FileUpdateStepTest, WriteOfSizeZeroGivesAnEmptyFile) {
  WriteFileText(m_install / "empty.txt", "not yet empty");
  ScriptBuilder builder;
  builder.AddFile(script::kOpWrite, "empty.txt", {}, UtcTicks(2019, 1, 1, 0, 0, 0, 0));

  EXPECT_EQ(Run(builder), code::kOk);
  EXPECT_TRUE(FileExists(m_install / "empty.txt"));
  EXPECT_TRUE(ReadFileBytes(m_install / "empty.txt").empty());
}

// A write record whose time cannot be stamped keeps the time at which its data was copied out of
// the script.
TEST_F(FileUpdateStepTest, TimesThatCannotBeConvertedLeaveTheCopyTime) {
  struct Case {
    const char* label;
    uint64_t time;
  };
  // Each time lies outside what can be converted, at either end. The last two have the top bit set
  // and would be negative if taken as signed numbers.
  const Case cases[] = {
      {"zero", 0},
      {"before 1900", UtcTicks(1850, 5, 1, 0, 0, 0, 0)},
      {"1950, before the run-time's range", UtcTicks(1950, 5, 1, 12, 0, 0, 0)},
      {"after 3000", UtcTicks(3001, 5, 1, 12, 0, 0, 0)},
      {"2^63", uint64_t{1} << 63},
      {"all bits", ~uint64_t{0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const uint64_t before = NowTicks();
    ScriptBuilder builder;
    builder.AddFile(script::kOpWrite, "t.txt", TextBytes(c.label), c.time);
    EXPECT_EQ(Run(builder), code::kOk);
    const uint64_t after = NowTicks();
    const uint64_t written = LastWriteTicks(m_install / "t.txt");
    EXPECT_EQ(ReadFileBytes(m_install / "t.txt"), TextBytes(c.label));
    // The window is widened by a second on both sides, since stored file times may be coarser than
    // the clock. A time stamped from the record would still fall far outside it.
    EXPECT_GE(written + kTicksPerSecond, before);
    EXPECT_LE(written, after + kTicksPerSecond);
  }
}

// The second record has an empty name, so it deletes the file the first one wrote and its
// handshake repeats that name. The folder made for the file stays. Six messages belong to the
// write and three to the delete, which puts the second handshake at index 6.
TEST_F(FileUpdateStepTest, ARecordWithoutANameActsOnThePreviousName) {
  ScriptBuilder builder;
  builder.AddFile(script::kOpWrite, "keep\\a.txt", TextBytes("a")).AddFile(script::kOpDelete, "");

  EXPECT_EQ(Run(builder), code::kOk);
  EXPECT_FALSE(FileExists(m_install / "keep\\a.txt"));
  EXPECT_TRUE(FileExists(m_install / "keep"));
  const Messages messages = m_window.Messages();
  ASSERT_EQ(messages.size(), 9u) << Describe(messages);
  EXPECT_EQ(messages[6], M(1, 2));
  EXPECT_EQ(messages[6].fileName, "keep\\a.txt");
}

TEST_F(FileUpdateStepTest, AnInstallFolderWithOrWithoutItsBackslashGivesOneBackslash) {
  const std::string withBackslash = m_install.Path();
  // The temporary folder's path ends in a backslash; the second round cuts it off.
  for (const std::string& folder : {withBackslash, withBackslash.substr(0, withBackslash.size() - 1)}) {
    SCOPED_TRACE(folder);
    // The file is removed between the rounds, so that the second round cannot pass on what the
    // first one wrote.
    m_registry.SetInstallFolder(folder);
    ::DeleteFileA((m_install / "b.txt").c_str());
    ScriptBuilder builder;
    builder.AddFile(script::kOpWrite, "b.txt", TextBytes("b"));
    EXPECT_EQ(Run(builder), code::kOk);
    EXPECT_EQ(ReadFileBytes(m_install / "b.txt"), TextBytes("b"));
  }
}

// Record names are data from the package: they must stay below the install folder.
TEST_F(FileUpdateStepTest, NamesThatLeaveTheInstallFolderAreRefusedBeforeAnythingIsTouched) {
  // The product is placed one level below the temporary folder. A name that climbs out with ".."
  // then lands where the victim file lies and where the tree comparison would show it.
  const std::string installFolder = m_install / "game\\";
  ASSERT_TRUE(::CreateDirectoryA(installFolder.c_str(), nullptr));
  m_registry.SetInstallFolder(installFolder);
  const std::string victim = m_install / "victim.txt";
  WriteFileText(victim, "original");
  // Cutting off the two characters of the drive leaves a path that starts at the root of the
  // current drive.
  const std::string withoutDrive = victim.substr(2);
  // Folder and name together have 260 characters, one more than fits beside the terminator. With a
  // folder of 40 characters the name would have 220.
  const std::string tooLong(MAX_PATH - installFolder.size(), 'x');
  // The form of a name decides, not just where it leads. "sub\..\inside.txt" would end up inside
  // the install folder and is refused all the same, as is the doubled backslash.
  const std::vector<std::string> names = {
      "..\\victim.txt",      "sub\\..\\..\\victim.txt",
      "sub\\..\\inside.txt", "../victim.txt",
      ".. \\victim.txt",     victim,
      withoutDrive,          "C:victim.txt",
      "\\\\?\\" + victim,    "\\\\localhost\\C$" + withoutDrive,
      "sub\\\\inside.txt",   tooLong,
  };
  const std::vector<std::string> before = Tree(m_install.Path());
  for (uint8_t operation : {script::kOpWrite, script::kOpReplace, script::kOpDelete}) {
    for (const std::string& name : names) {
      SCOPED_TRACE(name + " with operation " + std::to_string(operation));
      ScriptBuilder builder;
      builder.AddFile(operation, name, operation == script::kOpDelete ? Bytes{} : TextBytes("evil"));
      EXPECT_EQ(Run(builder), code::kFileUnsafeName);
      EXPECT_EQ(Tree(m_install.Path()), before);
      EXPECT_FALSE(TempDataLeft());
    }
  }
  // No handshake was sent in any round, so these names are rejected before the dialog hears of the
  // record.
  EXPECT_TRUE(m_window.Messages().empty()) << Describe(m_window.Messages());
}

TEST_F(FileUpdateStepTest, ATargetPathOf259CharactersIsAccepted) {
  // Together with the install folder this gives 259 characters, which with the terminator fills
  // the 260 of MAX_PATH exactly.
  const std::string name(MAX_PATH - 1 - m_install.Path().size(), 'y');
  ScriptBuilder builder;
  builder.AddFile(script::kOpWrite, name, TextBytes("longest"));

  EXPECT_EQ(Run(builder), code::kOk);
  EXPECT_EQ(ReadFileBytes(m_install / name), TextBytes("longest"));
}

// A name that can never be carried out in this install folder is found before the first record
// changes anything: the update ends with 308 naming it, and the records before it stay undone.
TEST_F(FileUpdateStepTest, ANameThatDoesNotFitAfterValidRecordsEndsWith308BeforeAnyChange) {
  WriteFileText(m_install / "old.txt", "old");
  WriteFileText(m_install / "gone.txt", "still here");
  const std::string tooLong(MAX_PATH - m_install.Path().size(), 'z');
  struct Case {
    const char* label;
    std::string name;
  };
  // In the third case the 6 covers "sub\" and "\a", so the whole target has 259 characters and
  // fits. Its folder alone takes 258 of them, which leaves no room for a staged name of 24
  // characters beside it.
  const Case cases[] = {
      {"one character too long", tooLong},
      {"leaves the install folder", "..\\outside.txt"},
      {"its staged new form does not fit",
       "sub\\" + std::string(MAX_PATH - 1 - m_install.Path().size() - 6, 'w') + "\\a"},
  };
  const std::vector<std::string> before = Tree(m_install.Path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptBuilder builder;
    builder.AddFile(script::kOpWrite, "new\\a.txt", TextBytes("new"))
        .AddFile(script::kOpReplace, "old.txt", TextBytes("replaced"))
        .AddFile(script::kOpDelete, "gone.txt")
        .AddFile(script::kOpWrite, c.name, TextBytes("never"))
        .AddFile(script::kOpWrite, "after.txt", TextBytes("after"));
    EXPECT_EQ(Run(builder), code::kFileUnsafeName);
    // The worker's current name is that of the fourth record, although none of the records was
    // begun, so the message to the user can name the cause.
    EXPECT_EQ(m_worker.m_currentFileName, c.name);
    EXPECT_EQ(Tree(m_install.Path()), before);
    EXPECT_FALSE(TempDataLeft());
  }
  EXPECT_TRUE(m_window.Messages().empty()) << Describe(m_window.Messages());
}

// A delete record stages nothing: its name need only fit as a target.
TEST_F(FileUpdateStepTest, ADeleteRecordWhoseNameLeavesNoRoomBesideItIsCarriedOut) {
  // The same shape as the last case above, 259 characters in all, but for a record that deletes.
  // Neither the file nor its folder exists, and a delete of something missing succeeds.
  const std::string name = "sub\\" + std::string(MAX_PATH - 1 - m_install.Path().size() - 6, 'd') + "\\a";
  ASSERT_EQ((m_install / name).size(), static_cast<size_t>(MAX_PATH - 1));
  ScriptBuilder builder;
  builder.AddFile(script::kOpWrite, "first.txt", TextBytes("first")).AddFile(script::kOpDelete, name);

  EXPECT_EQ(Run(builder), code::kOk);
  EXPECT_EQ(ReadFileBytes(m_install / "first.txt"), TextBytes("first"));
}

// Only names are checked before the records: any other damage ends the step in its own turn, as
// before, with the records ahead of it carried out.
TEST_F(FileUpdateStepTest, ADamagedRecordAfterValidOnesIsMetInItsTurn) {
  ScriptBuilder builder;
  // The third name could never fit, but it lies behind the damage. The check of the names stops at
  // the damaged record without reporting anything, so the result is the signature's code and not
  // that of the long name.
  builder.AddFile(script::kOpWrite, "first.txt", TextBytes("first"))
      .AddFile(script::kOpWrite, "second.txt", TextBytes("second"))
      .AddFile(script::kOpWrite, std::string(MAX_PATH, 'q'), TextBytes("behind the damage"));
  Bytes script = builder.Build();
  // The second record begins after the script header, the first record's header, the 9 characters
  // of "first.txt" and the 5 bytes of "first".
  const size_t second = sizeof(script::Header) + sizeof(script::FileRecordHeader) + 9 + 5;
  const uint16_t wrongSignature = 0x4654;
  std::memcpy(&script[second], &wrongSignature, sizeof wrongSignature);

  EXPECT_EQ(Run(script), code::kFileSignature);
  EXPECT_EQ(ReadFileBytes(m_install / "first.txt"), TextBytes("first"));
  EXPECT_FALSE(FileExists(m_install / "second.txt"));
}

struct CutCase {
  const char* label;
  uint8_t operation;
  size_t cutBytes;  // taken off the end of the script
  int result;
};

class ScriptCutShortTest : public FileUpdateStepTest, public ::testing::WithParamInterface<CutCase> {};

// The record "cut.txt" carries "new contents"; the target holds "old" before.
TEST_P(ScriptCutShortTest, EndsInTheReadsCodeAndWritesNoByteThatWasNotRead) {
  const std::string target = m_install / "cut.txt";
  WriteFileText(target, "old");
  ScriptBuilder builder;
  builder.AddFile(GetParam().operation, "cut.txt", TextBytes("new contents"));
  Bytes script = builder.Build();
  script.resize(script.size() - GetParam().cutBytes);

  EXPECT_EQ(Run(script), GetParam().result);
  EXPECT_EQ(ReadFileBytes(target), TextBytes("old"));
  EXPECT_EQ(Tree(m_install.Path()), std::vector<std::string>{"cut.txt=old"});
}

// Counted from the end, the script holds 12 bytes of data, 7 of the name and 20 of the record
// header. Cutting 12 + 3 leaves four characters of the name, and 12 + 7 + 4 leaves 16 bytes of the
// header. With 12 + 7 + 20 the record is gone while the count still promises one; both header cuts
// give the size code.
INSTANTIATE_TEST_SUITE_P(Cuts, ScriptCutShortTest,
                         ::testing::Values(CutCase{"WriteDataByOne", script::kOpWrite, 1, code::kFileReadData},
                                           CutCase{"WriteDataAll", script::kOpWrite, 12, code::kFileReadData},
                                           CutCase{"ReplaceData", script::kOpReplace, 5, code::kFileReadData},
                                           CutCase{"Name", script::kOpWrite, 12 + 3, code::kFileReadName},
                                           CutCase{"NameAll", script::kOpWrite, 12 + 7, code::kFileReadName},
                                           CutCase{"Header", script::kOpWrite, 12 + 7 + 4, code::kFileHeaderSize},
                                           CutCase{"WholeRecord", script::kOpWrite, 12 + 7 + 20,
                                                   code::kFileHeaderSize}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(FileUpdateStepTest, AFailedHeaderReadRecordsTheSystemError) {
  ScriptBuilder builder;
  builder.AddFile(script::kOpWrite, "f.txt", TextBytes("x"));
  const std::string path = m_work / "orbapatch.dat";
  WriteFileBytes(path, builder.Build());
  // A handle without read access makes ReadFile itself fail. That differs from a script that ends
  // early, where the read succeeds with too few bytes, gives the size code and has no system error
  // to record.
  CHandle writeOnly(::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  m_worker.m_settings.fileRecordCount = 1;

  EXPECT_EQ(RunFileUpdateStep(m_worker, writeOnly.Get()), code::kFileReadHeader);
  EXPECT_EQ(m_run.m_lastOsError, static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(FileUpdateStepTest, AFolderOnThePathThatIsAFileFailsWith309) {
  // The record needs a folder of this name, which cannot be created while a file has it. The
  // messages end at 40, so the folder's turn comes between the second and the third progress step.
  WriteFileText(m_install / "blocker", "a file");
  ScriptBuilder builder;
  builder.AddFile(script::kOpWrite, "blocker\\f.txt", TextBytes("x"));

  EXPECT_EQ(Run(builder), code::kFileCreateFolder);
  EXPECT_FALSE(TempDataLeft());
  const Messages messages = m_window.Messages();
  EXPECT_EQ(messages, (Messages{M(1, 1), M(2, 20), M(2, 40)})) << Describe(messages);
}

TEST_F(FileUpdateStepTest, AWorkFolderThatCannotHoldTheTemporaryFileFailsWith305) {
  // This folder is not created, so the temporary file has nowhere to go.
  m_run.m_workFolder = m_work / "missing\\";
  ScriptBuilder builder;
  builder.AddFile(script::kOpWrite, "f.txt", TextBytes("x"));

  EXPECT_EQ(Run(builder), code::kFileCreateTemp);
  EXPECT_FALSE(FileExists(m_install / "f.txt"));
}

TEST_F(FileUpdateStepTest, TheInstallFolderIsLookedUpForEveryRecord) {
  ScriptBuilder builder;
  builder.AddFile(script::kOpWrite, "f.txt", TextBytes("x"));
  {
    SCOPED_TRACE("no Install subkey");
    // Removing the key and creating it anew leaves a product key without its Install subkey. That
    // gives a different code from a key that is missing altogether, as in the second block.
    m_registry.RemoveProductKey();
    m_registry.CreateSubkey("");
    EXPECT_EQ(Run(builder), code::kInstallInfo);
  }
  {
    SCOPED_TRACE("no product key");
    m_registry.RemoveProductKey();
    EXPECT_EQ(Run(builder), code::kNoProductKey);
  }
  EXPECT_TRUE(m_window.Messages().empty());
}

// A script served through a message-mode pipe, one message per expected read: a ReadFile that
// asks for less than the message in hand fails (ERROR_MORE_DATA) and one that asks for more comes
// back short, so the step succeeds only when every read asks for exactly one message.
class PipedScript {
 public:
  explicit PipedScript(std::vector<Bytes> messages) : m_messages(std::move(messages)) {
    char name[64];
    // The process id and the tick count keep the name apart from pipes of other test programs
    // running at the same time.
    std::snprintf(name, sizeof name, "\\\\.\\pipe\\file_step_%lu_%lu", ::GetCurrentProcessId(), ::GetTickCount());
    m_server.Attach(
        ::CreateNamedPipeA(name, PIPE_ACCESS_OUTBOUND, PIPE_TYPE_MESSAGE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr));
    // Serving needs a thread of its own. Connecting waits for the client, and a write larger than
    // the buffer waits for reads, so on the test's thread both would block before the step could
    // run.
    m_writer = std::thread([this] {
      ::ConnectNamedPipe(m_server.Get(), nullptr);
      for (const Bytes& message : m_messages) {
        DWORD written = 0;
        // A write fails once the client's end is closed. This lets the thread finish when the step
        // gives up early.
        if (!::WriteFile(m_server.Get(), message.data(), static_cast<DWORD>(message.size()), &written, nullptr)) {
          break;
        }
      }
    });
    // The right to write attributes is needed for the change of the read mode below; GENERIC_READ
    // alone does not allow it.
    m_client.Attach(::CreateFileA(name, GENERIC_READ | FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    // A client starts in byte mode, in which message borders vanish and reads of any size would
    // succeed. Message mode is what makes a wrong read size visible.
    DWORD mode = PIPE_READMODE_MESSAGE;
    ::SetNamedPipeHandleState(m_client.Get(), &mode, nullptr, nullptr);
  }
  ~PipedScript() {
    m_client.Close();  // a writer still waiting for a reader then fails and ends
    m_writer.join();
  }

  HANDLE Handle() const { return m_client.Get(); }

 private:
  std::vector<Bytes> m_messages;
  CHandle m_server;
  CHandle m_client;
  std::thread m_writer;
};

// The term i * 7 repeats every 256 bytes, and i >> 12 shifts the pattern by one in each further
// block of 4096. Byte 4096 is thus seed + 1 where byte 0 is seed. With a seed for each piece,
// blocks or pieces put in the wrong place would show in the comparison.
Bytes Pattern(DWORD size, unsigned char seed) {
  Bytes bytes(size);
  for (DWORD i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(seed + i * 7 + (i >> 12));
  return bytes;
}

// Builds the messages for one write record: the header, the name and then one message for each
// piece. The joined pieces are handed back through data as the content the target should have. The
// record's time stays zero, so none is stamped.
std::vector<Bytes> RecordMessages(const std::string& name, const std::vector<DWORD>& pieces, Bytes& data) {
  data.clear();
  std::vector<Bytes> messages;
  for (size_t i = 0; i < pieces.size(); ++i) {
    messages.push_back(Pattern(pieces[i], static_cast<unsigned char>(i)));
    data.insert(data.end(), messages.back().begin(), messages.back().end());
  }
  script::FileRecordHeader header = {};
  header.signature = script::kFileRecordSignature;
  header.headerSize = sizeof header;
  header.operation = script::kOpWrite;
  header.nameLength = static_cast<uint16_t>(name.size());
  header.dataSize = static_cast<uint32_t>(data.size());
  Bytes headerBytes;
  AppendBytes(headerBytes, &header, sizeof header);
  // The header and the name go in front last, because the header holds the total data size, known
  // once all the pieces are made.
  messages.insert(messages.begin(), {headerBytes, TextBytes(name)});
  return messages;
}

// The messages match the reads one to one: header, name, 10, 10 and 5 MiB. A step that read in
// other portions would get an error or too few bytes and not reach success.
TEST_F(FileUpdateStepTest, RecordDataOf25MiBIsReadInPiecesOf10And10And5MiB) {
  Bytes data;
  PipedScript script(RecordMessages("big.dat", {10 * kMiB, 10 * kMiB, 5 * kMiB}, data));
  m_worker.m_settings.fileRecordCount = 1;

  EXPECT_EQ(RunFileUpdateStep(m_worker, script.Handle()), code::kOk);
  EXPECT_TRUE(ReadFileBytes(m_install / "big.dat") == data);
  EXPECT_FALSE(TempDataLeft());
}

// The same record served in pieces other than 10 MiB fails: the pipe does observe the reads.
TEST_F(FileUpdateStepTest, RecordDataServedInOtherPiecesIsNotReadAsOneAsked) {
  // A single message of 25 MiB makes the first request for 10 MiB fail with more data waiting.
  // With 5 MiB first, the same request comes back with half of what was asked.
  for (const std::vector<DWORD>& pieces :
       {std::vector<DWORD>{25 * kMiB}, std::vector<DWORD>{5 * kMiB, 10 * kMiB, 10 * kMiB}}) {
    Bytes data;
    PipedScript script(RecordMessages("big.dat", pieces, data));
    m_worker.m_settings.fileRecordCount = 1;
    EXPECT_EQ(RunFileUpdateStep(m_worker, script.Handle()), code::kFileReadData);
    EXPECT_FALSE(FileExists(m_install / "big.dat"));
  }
}

// Answers the retry question from another thread: finds the message box of this process, notes
// its text and caption, runs the test's action for that round and presses the round's button.
// The action runs while the box is still up, so that a lock can be released exactly between one
// failed copy and the next attempt.
class QuestionAnswerer {
 public:
  struct Round {
    int button;
    // May be null, and then nothing is done before the button is pressed.
    std::function<void()> before;
  };

  explicit QuestionAnswerer(std::vector<Round> rounds) : m_rounds(std::move(rounds)), m_start(::GetTickCount()) {
    // Started in the constructor's body, when the rounds, the start time and the list of boxes are
    // ready for the thread to use.
    m_thread = std::thread([this] { Answer(); });
  }
  ~QuestionAnswerer() { Finish(); }

  struct Seen {
    std::string text;
    std::string caption;
    DWORD afterMs;  // since the answerer began to watch
  };
  // Waits until every round is answered or given up; the boxes seen.
  std::vector<Seen> Finish() {
    // Joining first is what makes m_seen readable without a lock. The check lets the destructor
    // call this again after a test already has.
    if (m_thread.joinable()) m_thread.join();
    return m_seen;
  }

 private:
  static BOOL CALLBACK Visit(HWND window, LPARAM param) {
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    char className[16] = {};
    ::GetClassNameA(window, className, sizeof className);
    // "#32770" is the system's window class for dialogs, message boxes included. Any other visible
    // dialog of this process would match too, so a test should have none open.
    if (process != ::GetCurrentProcessId() || !::IsWindowVisible(window) || std::strcmp(className, "#32770") != 0) {
      return TRUE;
    }
    *reinterpret_cast<HWND*>(param) = window;
    // Ends the enumeration at the first match, which is the topmost such window.
    return FALSE;
  }

  // The message box of this process, or null.
  static HWND FindBox() {
    HWND found = nullptr;
    ::EnumWindows(&Visit, reinterpret_cast<LPARAM>(&found));
    return found;
  }

  void Answer() {
    for (const Round& round : m_rounds) {
      HWND box = nullptr;
      for (int i = 0; i < 400 && box == nullptr; ++i) {  // at most 20 s
        box = FindBox();
        if (box == nullptr) ::Sleep(50);
      }
      // After 20 seconds without a box the remaining rounds are dropped. The list then has fewer
      // entries than rounds, which the tests notice by its size.
      if (box == nullptr) return;
      // The item number 0xFFFF used below is that of the text inside a message box.
      char text[512] = {};
      char caption[128] = {};
      ::GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
      ::GetWindowTextA(box, caption, sizeof caption);
      m_seen.push_back({text, caption, ::GetTickCount() - m_start});
      if (round.before) round.before();
      ::PostMessageA(box, WM_COMMAND, MAKEWPARAM(round.button, BN_CLICKED),
                     reinterpret_cast<LPARAM>(::GetDlgItem(box, round.button)));
      // Waits up to ten seconds for the box to vanish. Otherwise the next round could find the
      // same box again and count it as a second question.
      for (int i = 0; i < 200 && ::IsWindow(box); ++i) ::Sleep(50);
    }
  }

  std::vector<Round> m_rounds;
  DWORD m_start;
  std::vector<Seen> m_seen;
  std::thread m_thread;
};

CHandle LockExclusively(const std::string& path) {
  // Share mode 0 shuts out each further open, including one for deletion, so a rename over the
  // file fails until this handle is closed.
  return CHandle(::CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

struct LockedCase {
  const char* label;
  uint8_t operation;
  bool withCaption;  // write asks with caption 4001, replace with none
};

class LockedTargetTest : public FileUpdateStepTest, public ::testing::WithParamInterface<LockedCase> {
 protected:
  void SetUp() override {
    // The order matters: the base class sets up the folders' use first, and the file has to exist
    // before it can be opened and locked.
    FileUpdateStepTest::SetUp();
    WriteFileText(m_target, "old");
    m_lock = LockExclusively(m_target);
    ASSERT_TRUE(m_lock.IsValid());
  }

  std::string Caption() const { return GetParam().withCaption ? LoadStringById(IDS_CAPTION_CONFIRM) : ""; }

  // Built from m_install, which as a member of the base class is already constructed at this
  // point.
  const std::string m_target = m_install / "locked.dat";
  CHandle m_lock;
};

TEST_P(LockedTargetTest, IsAskedAboutAfterAPauseAndTriedAgainOnYes) {
  ScriptBuilder builder;
  builder.AddFile(GetParam().operation, "locked.dat", TextBytes("new"));
  // Yes while the target is still locked, then Yes once it is free.
  QuestionAnswerer answerer({{IDYES, nullptr}, {IDYES, [this] { m_lock.Close(); }}});

  EXPECT_EQ(Run(builder), code::kOk);
  const std::vector<QuestionAnswerer::Seen> seen = answerer.Finish();
  ASSERT_EQ(seen.size(), 2u);
  for (const QuestionAnswerer::Seen& box : seen) {
    EXPECT_EQ(box.text, LoadStringById(IDS_RETRY_QUESTION));
    EXPECT_EQ(box.caption, Caption());
  }
  // The time runs from the start of the answerer, shortly before the step began, so it includes
  // the first pause. 2900 instead of 3000 allows for the coarse steps of the tick count.
  EXPECT_GE(seen[0].afterMs, 2900u) << "the question follows a three-second pause";
  EXPECT_GE(seen[1].afterMs - seen[0].afterMs, 2900u);
  EXPECT_EQ(ReadFileBytes(m_target), TextBytes("new"));
  EXPECT_FALSE(TempDataLeft());
  const Messages messages = m_window.Messages();
  // The failed attempts send nothing of their own: the list equals that of a record which
  // succeeded at once.
  EXPECT_EQ(messages, kCopied) << Describe(messages);
}

TEST_P(LockedTargetTest, EndsWith310OnNoAndRemovesTheTemporaryFile) {
  ScriptBuilder builder;
  builder.AddFile(GetParam().operation, "locked.dat", TextBytes("new"));
  QuestionAnswerer answerer({{IDNO, nullptr}});
  m_run.m_lastOsError = 0;
  EXPECT_EQ(Run(builder), code::kFileCopy);
  // The error of the rename over the target held open (access denied, as the system gives it), not
  // what the retry question or the clean-up left behind.
  EXPECT_EQ(m_run.m_lastOsError, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  const std::vector<QuestionAnswerer::Seen> seen = answerer.Finish();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].caption, Caption());
  EXPECT_FALSE(TempDataLeft());
  // The lock shares nothing, so the target cannot be read for the comparison until it is released.
  m_lock.Close();
  EXPECT_EQ(ReadFileBytes(m_target), TextBytes("old"));
  const Messages messages = m_window.Messages();
  // The messages stop at 60, so the attempt on the target lies between the steps 60 and 80.
  EXPECT_EQ(messages, (Messages{M(1, 1), M(2, 20), M(2, 40), M(2, 60)})) << Describe(messages);
}

INSTANTIATE_TEST_SUITE_P(Operations, LockedTargetTest,
                         ::testing::Values(LockedCase{"Write", script::kOpWrite, true},
                                           LockedCase{"Replace", script::kOpReplace, false}),
                         [](const auto& info) { return std::string(info.param.label); });

// Names in a double-byte code page whose second byte is a backslash (0x5C) stay one character.
TEST_F(FileUpdateStepTest, DoubleByteNamesWithABackslashAsSecondByteAreOneCharacter) {
  // In another code page the two bytes below would be separate characters, the second a real
  // separator, and the test would show nothing.
  ASSERT_EQ(::GetACP(), 932u) << "runs with the Japanese code page";
  // In code page 932 the byte 0x95 begins a two-byte character. A search for backslashes byte by
  // byte would split the path after 0x95 and try to create a folder from half a character.
  const std::string kanji = "\x95\x5c";  // a character whose second byte is 0x5C
  ScriptBuilder builder;
  builder.AddFile(script::kOpWrite, kanji + "\\" + kanji + ".txt", TextBytes("dbcs"));

  EXPECT_EQ(Run(builder), code::kOk);
  EXPECT_EQ(ReadFileBytes(m_install / (kanji + "\\" + kanji + ".txt")), TextBytes("dbcs"));
  // The list holds just the folder and the file in it. A path split in the wrong place would show
  // up here as a further or differently named entry.
  EXPECT_EQ(Tree(m_install.Path()), (std::vector<std::string>{kanji + "\\", kanji + "\\" + kanji + ".txt=dbcs"}));
}

}  // namespace
