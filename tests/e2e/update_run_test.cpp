#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/resource_ids.h"
#include "framework/handles.h"
#include "framework/string_table.h"
#include "package/archive_format.h"
#include "script/script_format.h"
#include "tests/fixtures/fake_product.h"
#include "tests/support/ansi_text.h"
#include "tests/support/dialog_driver.h"
#include "tests/support/diff_builder.h"
#include "tests/support/file_times.h"
#include "tests/support/processes.h"
#include "tests/support/product_registry.h"
#include "tests/support/script_builder.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wine_paths.h"
#include "tests/support/work_folders.h"

namespace {

constexpr DWORD kBoundedWait = 30000;
// A whole run in slow motion takes some tens of seconds on a busy machine.
constexpr DWORD kSlowRunTimeoutMs = 600000;
constexpr uint64_t kTicksPerSecond = 10000000;

Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

uint64_t LastWriteTicks(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return ToTicks(data.ftLastWriteTime);
}

std::string TreeLine(const std::string& name, const Bytes& bytes) {
  return name + " " + std::to_string(bytes.size()) + " " + std::to_string(ZlibCrc32(bytes));
}

// Every file below folder as "name size crc", every folder as "name\".
std::vector<std::string> Tree(const std::string& folder) {
  std::vector<std::string> tree = ListTree(folder);
  for (std::string& entry : tree) {
    if (entry.back() != '\\') entry = TreeLine(entry, ReadFileBytes(folder + entry));
  }
  return tree;
}

// The updater with the script appended as a package of stored entries, split where given.
bool WriteUpdateExecutable(const std::string& path, const Bytes& script, size_t split) {
  Bytes executable = ReadFileBytes(HostToWindowsPath(UPDATER_EXE));
  if (executable.empty()) return false;
  const uint32_t packageOffset = static_cast<uint32_t>(executable.size());
  const std::vector<Bytes> parts = {Bytes(script.begin(), script.begin() + split),
                                    Bytes(script.begin() + split, script.end())};
  archive::DirectoryHeader directory = {archive::kDirectorySignature, sizeof directory,
                                        static_cast<uint16_t>(parts.size()), static_cast<uint32_t>(script.size())};
  AppendBytes(executable, &directory, sizeof directory);
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string name = "parts\\part" + std::to_string(i + 1) + ".dat";
    archive::EntryHeader entry = {};
    entry.signature = archive::kEntrySignature;
    entry.nameLengthAndFlags = static_cast<uint16_t>(name.size()) | archive::kStoredFlag;
    entry.dataSize = static_cast<uint32_t>(parts[i].size());
    AppendBytes(executable, &entry, sizeof entry);
    AppendText(executable, name);
    AppendBytes(executable, parts[i].data(), parts[i].size());
  }
  AppendBytes(executable, &packageOffset, sizeof packageOffset);
  return WriteFileBytes(path, executable);
}

// The update executable under Wine, driven through its dialogs, against an installed fake product
// with its own product key: every kind of file and registry record, then the completion message,
// the follow-up program and the self-removal batch. The phases share what the run is made of.
class UpdateRunTest : public ::testing::Test {
 protected:
  ~UpdateRunTest() override {
    if (result.processId != 0) EndBatches(result.processId, kBoundedWait);
  }

  void InstallProduct();
  void WriteUpdate();
  void Run();
  void ExpectCompletionAndFollowUp();
  void ExpectNewTree();
  void ExpectNewRegistry();
  void ExpectRecordsCountedUp();
  void ExpectOnlyTheBatchLeft();
  void ExpectSelfRemoval();

  TempFolder root;
  TempFolder work;
  const std::string install = root / "Game Files\\";
  const std::string download = root / "down load 100%\\";
  const std::string followUp = install + "after.exe";
  Bytes tarvo;
  Bytes marker;
  const Bytes oldGame = PatternBytes(300000, 7);
  ProductRegistry registry{"UpdateRun"};
  const Bytes bigMap = PatternBytes(12 * 1024 * 1024, 3);
  const uint64_t mapTime = UtcTicks(2021, 6, 15, 12, 34, 56, 789);
  Bytes newGame;
  const uint64_t gameTime = UtcTicks(2022, 3, 4, 5, 6, 7, 0);
  const std::string updater = download + "update 1.exe";
  CHandle heldExecutable;
  DriverOptions options;
  DriverResult result;
  Bytes commandLine;  // what the follow-up program was started with
};

void UpdateRunTest::InstallProduct() {
  ASSERT_TRUE(::CreateDirectoryA(install.c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryA(download.c_str(), nullptr));
  ASSERT_TRUE(InstallFakeProduct("1.1.0.0", install));
  tarvo = ReadFileBytes(install + "Tarvo.EXE");
  ASSERT_TRUE(::CopyFileA(HostToWindowsPath(FOLLOW_UP_MARKER_EXE).c_str(), followUp.c_str(), FALSE));
  marker = ReadFileBytes(followUp);
  WriteFileBytes(install + "game.dat", oldGame);
  WriteFileText(install + "readme.txt", "old readme");
  WriteFileText(install + "old.txt", "obsolete");
  ::SetFileAttributesA((install + "readme.txt").c_str(), FILE_ATTRIBUTE_READONLY);

  registry.SetInstallFolder(install);
  registry.SetPatchLevel(0, 1);
  registry.SetPatchLevel(5, 4);
  registry.CreateSubkey("Settings");  // with an older value that the update removes
  CRegKey settingsKey;
  ASSERT_EQ(::RegOpenKeyExA(HKEY_CURRENT_USER, (registry.KeyPath() + "\\Settings").c_str(), 0, KEY_ALL_ACCESS,
                            settingsKey.Receive()),
            ERROR_SUCCESS);
  const DWORD one = 1;
  ::RegSetValueExA(settingsKey.Get(), "Obsolete", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
}

void UpdateRunTest::WriteUpdate() {
  newGame.assign(oldGame.begin(), oldGame.begin() + 200000);
  const Bytes tail = PatternBytes(150000, 11);
  newGame.insert(newGame.end(), tail.begin(), tail.end());
  DiffBuilder difference("game.dat", oldGame, newGame);
  difference.header.newTime = gameTime;
  difference.Copy(0, 200000).Literal(tail).End();
  ScriptBuilder script;
  script.productKeyName = registry.Name();
  script.followUpProgram = "after.exe";
  script.completionMessage = "Update complete";
  script.flags = script::kFlagSelfRemoval;
  script.patchLevelSlot = 0;
  script.requiredPatchLevel = 1;
  script.newPatchLevel = 2;
  script.AddFile(script::kOpWrite, "data\\maps\\big.map", bigMap, mapTime)
      .AddFile(script::kOpReplace, "readme.txt", TextBytes("new readme"))
      .AddFile(script::kOpDelete, "old.txt")
      .AddFile(script::kOpPatch, "game.dat", difference.Build())
      .SetString("Settings", "Name", "Hero")
      .SetNumber("Settings\\Video", "Width", 1024)
      .DeleteValue("Settings", "Obsolete");
  // Enough registry records for the registry status to stay up while the dialog is looked at.
  for (int i = 0; i < 300; ++i) script.SetNumber("Settings\\Many", "V" + std::to_string(i), i);
  const Bytes scriptBytes = script.Build();
  ASSERT_TRUE(WriteUpdateExecutable(updater, scriptBytes, scriptBytes.size() / 3));

  // The update executable held open, not to be deleted, until the batch has been looked at: the
  // batch then waits at its first line however the machine paces it, and cannot yet have
  // deleted itself.
  heldExecutable = CHandle(::CreateFileA(updater.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(heldExecutable.IsValid());
}

void UpdateRunTest::Run() {
  options.executable = updater;
  options.workFolder = work.Path();
  options.answers = {"OK"};
  options.stopChildrenAfterExit = false;
  // In slow motion up to the registry status, so that every record and that status are up when
  // the driver looks, however busy the machine is; the registry records then run at full speed.
  const std::string registryStatusText = "status=\"" + AnsiToUtf8(LoadStringById(IDS_STATUS_REGISTRY)) + "\"";
  options.slowMotion = [registryStatusText](const std::string& line) {
    return line.find(registryStatusText) == std::string::npos;
  };
  options.timeoutMs = kSlowRunTimeoutMs;
  result = RunUpdater(options);
  ASSERT_TRUE(result.exited);
  EXPECT_FALSE(result.unexpectedWindow);
}

void UpdateRunTest::ExpectCompletionAndFollowUp() {
  const std::vector<std::string> messages = LinesStartingWith(result, "message: ");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("text=\"Update complete\""), std::string::npos) << messages[0];

  // The follow-up program from the install folder, quoted.
  const std::string ran = followUp + ".ran";
  EXPECT_TRUE(WaitFor([&] { return !ReadFileBytes(ran).empty(); }, kBoundedWait));
  commandLine = ReadFileBytes(ran);
  EXPECT_EQ(std::string(commandLine.begin(), commandLine.end()), "\"" + followUp + "\"");
}

// The product tree, byte for byte, and the record times to whole seconds.
void UpdateRunTest::ExpectNewTree() {
  EXPECT_EQ(Tree(install), (std::vector<std::string>{
                               TreeLine("Tarvo.EXE", tarvo),
                               TreeLine("after.exe", marker),
                               TreeLine("after.exe.ran", commandLine),
                               "data\\",
                               "data\\maps\\",
                               TreeLine("data\\maps\\big.map", bigMap),
                               TreeLine("game.dat", newGame),
                               TreeLine("readme.txt", TextBytes("new readme")),
                           }));
  EXPECT_EQ(LastWriteTicks(install + "data\\maps\\big.map"), mapTime / kTicksPerSecond * kTicksPerSecond);
  EXPECT_EQ(LastWriteTicks(install + "game.dat"), gameTime);
}

void UpdateRunTest::ExpectNewRegistry() {
  std::string name;
  EXPECT_TRUE(registry.ReadString("Settings", "Name", name));
  EXPECT_EQ(name, "Hero");
  DWORD number = 0;
  EXPECT_TRUE(registry.ReadNumber("Settings\\Video", "Width", number));
  EXPECT_EQ(number, 1024u);
  EXPECT_TRUE(registry.ReadNumber("Settings\\Many", "V299", number));
  EXPECT_EQ(number, 299u);
  EXPECT_FALSE(registry.ReadNumber("Settings", "Obsolete", number));
  DWORD level = 0;
  EXPECT_TRUE(registry.ReadNumber("PL", "0", level));
  EXPECT_EQ(level, 2u);
  EXPECT_TRUE(registry.ReadNumber("PL", "5", level));
  EXPECT_EQ(level, 4u) << "another slot is left alone";
}

// The dialog: records counted up to 4/4, never backwards, then the registry status. The job's
// thread runs free from its start until the driver's next look at the updater's threads, which
// on a busy machine can let the first records go by; the exact sequence at every handshake is
// shown by the in-process dialog tests.
void UpdateRunTest::ExpectRecordsCountedUp() {
  int firstRecord = 0;
  int lastRecord = 0;
  bool registryStatus = false;
  const std::string registryText = AnsiToUtf8(LoadStringById(IDS_STATUS_REGISTRY));
  for (const std::string& line : LinesStartingWith(result, "progress: ")) {
    for (int record = 1; record <= 4; ++record) {
      if (line.find("\"" + std::to_string(record) + "/4\"") == std::string::npos) continue;
      EXPECT_GE(record, lastRecord) << line;
      if (firstRecord == 0) firstRecord = record;
      lastRecord = record;
    }
    if (line.find("status=\"" + registryText + "\"") != std::string::npos) registryStatus = true;
  }
  EXPECT_GE(firstRecord, 1);
  EXPECT_EQ(lastRecord, 4);
  EXPECT_TRUE(registryStatus);
}

// Of the run's work folder only the batch is left, which deletes itself and the folder.
void UpdateRunTest::ExpectOnlyTheBatchLeft() {
  ASSERT_FALSE(result.workFolder.empty()) << "the run's work folder was not seen";
  EXPECT_EQ(ListTree(result.workFolder), std::vector<std::string>{"orbauc.bat"});
  const Bytes batch = ReadFileBytes(result.workFolder + "orbauc.bat");
  const std::string ending = BatchEnding();
  EXPECT_EQ(std::string(batch.end() - std::min(batch.size(), ending.size()), batch.end()), ending);
  EXPECT_NE(std::find(result.children.begin(), result.children.end(), "cmd.exe"), result.children.end())
      << "the batch was started";
}

// Once the executable can be deleted, the batch deletes it, then itself and its folder, and ends.
void UpdateRunTest::ExpectSelfRemoval() {
  heldExecutable.Close();
  EXPECT_TRUE(WaitFor([&] { return !FileExists(updater); }, kBoundedWait)) << "the update executable is still there";
  EXPECT_TRUE(WaitFor([&] { return ChildProcesses(result.processId).empty(); }, kBoundedWait))
      << "the batch did not end";
  EXPECT_TRUE(WaitFor([&] { return RunLeftovers(options, result).empty(); }, kBoundedWait))
      << "the work folder is still there";
}

TEST_F(UpdateRunTest, BringsTheProductToItsNewStateStartsTheFollowUpProgramAndRemovesItself) {
  ASSERT_NO_FATAL_FAILURE(InstallProduct());
  ASSERT_NO_FATAL_FAILURE(WriteUpdate());
  ASSERT_NO_FATAL_FAILURE(Run());
  ASSERT_NO_FATAL_FAILURE(ExpectCompletionAndFollowUp());
  ExpectNewTree();
  ExpectNewRegistry();
  ExpectRecordsCountedUp();
  ASSERT_NO_FATAL_FAILURE(ExpectOnlyTheBatchLeft());
  ExpectSelfRemoval();
}

}  // namespace
