// mkupdate build end to end on real trees: the script it packs, carried out on a copy of the old
// tree the way the updater does, gives the new tree; the input trees stay untouched; every bad
// input stops the build with a message and no output.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <random>

#include "code_page.h"
#include "diff_applier.h"
#include "diff_file.h"
#include "fake_executable.h"
#include "package_reader.h"
#include "script/script_format.h"
#include "script_reader.h"
#include "temp_dir.h"
#include "update_builder.h"
#include "update_verifier.h"

namespace fs = std::filesystem;

namespace mkupdate {
namespace {

const char* kConfig = R"(
product_key = "Sample"
new_patch_level = 2
completion_message = "完了"

[[registry]]
action = "set"
key = "Install"
name = "Version"
string = "1.2"
)";

// Every file below root: relative path -> content.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), root).generic_string()] = FileText(entry.path().string());
  }
  return files;
}

std::string RandomText(std::mt19937& rng, size_t size) {
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

class Product : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 rng(11);
    std::string big = RandomText(rng, 200000);
    PutFile(dir / "old/Tarvo.EXE", big);
    std::string bigNew = big;
    bigNew.replace(5000, 8, "CHANGED!");
    bigNew.insert(100000, "inserted bytes");
    PutFile(dir / "new/Tarvo.EXE", bigNew);
    PutFile(dir / "old/same.txt", "unchanged");
    PutFile(dir / "new/same.txt", "unchanged");
    PutFile(dir / "old/small.txt", "a");
    PutFile(dir / "new/small.txt", "b");
    PutFile(dir / "old/gone/removed.dat", "bye");
    PutFile(dir / "old/Case.TXT", "case");
    PutFile(dir / "new/case.txt", "case, changed");
    PutFile(dir / "new/data/セーブ/新しい.dat", "new file in new folders");
    PutFile(dir / "new/empty.bin", "");
    PutFile(dir / "old/became", "a file that becomes a folder");
    PutFile(dir / "new/became/inner.txt", "inside");
    PutFile(dir / "update.toml", kConfig);
    Bytes stub = FakeExecutable();
    PutFile(dir / "updater.exe", std::string(stub.begin(), stub.end()));
    options.oldTree = dir / "old";
    options.newTree = dir / "new";
    options.configPath = dir / "update.toml";
    options.stubPath = dir / "updater.exe";
    options.output = dir / "out/update.exe";
    options.quiet = true;
    fs::create_directories(dir / "out");
  }

  // Carries out the file records on a copy of the old tree, as the updater would.
  std::string ApplyToCopy(const ParsedScript& script, const Bytes& bytes) {
    std::string target = dir / "installed";
    fs::copy(dir / "old", target, fs::copy_options::recursive);
    for (const ScriptFileRecord& r : script.files) {
      std::string name;
      EXPECT_TRUE(FromCodePage(r.name, 932, name).ok());
      for (char& c : name) c = c == '\\' ? '/' : c;
      std::string path = target + "/" + name;
      Bytes data(bytes.begin() + r.dataOffset, bytes.begin() + r.dataOffset + r.dataSize);
      if (r.operation == script::kOpDelete) {
        EXPECT_EQ(r.dataSize, 0u);
        fs::remove(path);
      } else if (r.operation == script::kOpWrite) {
        PutFile(path, std::string(data.begin(), data.end()));
      } else if (r.operation == script::kOpPatch) {
        Bytes old, rebuilt;
        EXPECT_TRUE(ReadWholeFile(path, old).ok());
        Status status = ApplyDifferenceFile(data, old, rebuilt);
        EXPECT_TRUE(status.ok()) << status.message();
        DiffFileInfo info;
        EXPECT_TRUE(ReadDiffFile(data.data(), data.size(), info).ok());
        EXPECT_EQ(info.targetName, r.name.substr(r.name.find_last_of('\\') + 1));
        PutFile(path, std::string(rebuilt.begin(), rebuilt.end()));
      } else {
        ADD_FAILURE() << "unexpected operation " << int(r.operation);
      }
    }
    return target;
  }

  TempDir dir;
  BuildOptions options;
};

TEST_F(Product, UpdateTurnsTheOldTreeIntoTheNewOne) {
  auto oldBefore = Snapshot(dir / "old"), newBefore = Snapshot(dir / "new");
  Status status = BuildUpdate(options, nullptr);
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(Snapshot(dir / "old"), oldBefore);
  EXPECT_EQ(Snapshot(dir / "new"), newBefore);
  EXPECT_EQ(Snapshot(dir / "out").size(), 1u) << "no temporary file is left beside the output";

  Bytes exe;
  ASSERT_TRUE(ReadWholeFile(options.output, exe).ok());
  Package package;
  ASSERT_TRUE(ReadPackage(exe, package).ok());
  ParsedScript script;
  ASSERT_TRUE(ParseScript(package.script.data(), package.script.size(), script).ok());
  EXPECT_EQ(script.end, package.script.size());
  EXPECT_EQ(script.texts[0], "Sample");
  EXPECT_EQ(script.texts[3], "\x8A\xAE\x97\xB9");
  EXPECT_EQ(script.newPatchLevel, 2u);
  ASSERT_EQ(script.registry.size(), 1u);

  std::map<std::string, uint8_t> operations;
  for (const ScriptFileRecord& r : script.files) operations[r.name] = r.operation;
  std::string newName;
  ASSERT_TRUE(ToCodePage("data\\セーブ\\新しい.dat", 932, newName).ok());
  std::map<std::string, uint8_t> expected = {
      {"gone\\removed.dat", script::kOpDelete}, {"Tarvo.EXE", script::kOpPatch},
      {"small.txt", script::kOpWrite},          {"Case.TXT", script::kOpWrite},
      {newName, script::kOpWrite},              {"empty.bin", script::kOpWrite},
      {"became", script::kOpDelete},            {"became\\inner.txt", script::kOpWrite}};
  EXPECT_EQ(operations, expected);
  EXPECT_EQ(script.files.front().operation, script::kOpDelete) << "removals come first";
  for (const ScriptFileRecord& r : script.files) {
    if (r.name == "small.txt") {
      struct stat st;
      ASSERT_EQ(stat((dir / "new/small.txt").c_str(), &st), 0);
      EXPECT_EQ(r.time, (uint64_t(st.st_mtim.tv_sec) + 11644473600ull) * 10000000ull + st.st_mtim.tv_nsec / 100);
    }
  }

  auto installed = Snapshot(ApplyToCopy(script, package.script));
  auto wanted = Snapshot(dir / "new");
  wanted["Case.TXT"] = wanted["case.txt"];  // the installed name keeps its case
  wanted.erase("case.txt");
  EXPECT_EQ(installed, wanted);
}

TEST_F(Product, SameInputsGiveTheSameExecutable) {
  ASSERT_TRUE(BuildUpdate(options, nullptr).ok());
  std::string first = FileText(options.output);
  ASSERT_TRUE(BuildUpdate(options, nullptr).ok());
  EXPECT_EQ(FileText(options.output), first);
}

TEST_F(Product, VerifierFindsATreeTheUpdateDoesNotProduce) {
  ASSERT_TRUE(BuildUpdate(options, nullptr).ok());
  EXPECT_TRUE(VerifyUpdate(options.output, options.oldTree, options.newTree, 932).ok());
  struct Change {
    std::function<void(const std::string& root)> make;
    const char* message;
  };
  const Change changes[] = {
      {[](const std::string& root) { PutFile(root + "/new/small.txt", "c"); }, "small.txt would differ"},
      {[](const std::string& root) { PutFile(root + "/new/extra.txt", "x"); }, "extra.txt would be missing"},
      {[](const std::string& root) { fs::remove(root + "/new/same.txt"); }, "same.txt would remain"},
      {[](const std::string& root) { PutFile(root + "/old/Tarvo.EXE", "another old form"); }, "Tarvo.EXE): old file has 16 bytes"},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.message);
    TempDir copy;
    fs::copy(dir / "old", copy / "old", fs::copy_options::recursive);
    fs::copy(dir / "new", copy / "new", fs::copy_options::recursive);
    change.make(copy.path());
    Status status = VerifyUpdate(options.output, copy / "old", copy / "new", 932);
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.message().find(change.message), std::string::npos) << status.message();
  }
}

struct BadInput {
  const char* name;
  std::function<void(const TempDir&, BuildOptions&)> spoil;
  const char* message;
};

class BuildError : public Product, public ::testing::WithParamInterface<BadInput> {};

TEST_P(BuildError, StopsWithAMessageAndNoOutput) {
  GetParam().spoil(dir, options);
  Status status = BuildUpdate(options, nullptr);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.message().find(GetParam().message), std::string::npos) << status.message();
  EXPECT_FALSE(fs::exists(options.output));
  EXPECT_FALSE(fs::exists(options.output + ".script"));
  EXPECT_FALSE(fs::exists(options.output + ".partial"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BuildError,
    ::testing::Values(
        BadInput{"MissingOldTree", [](const TempDir& d, BuildOptions& o) { o.oldTree = d / "nowhere"; }, "is not a folder"},
        BadInput{"NewTreeIsAFile", [](const TempDir&, BuildOptions& o) { o.newTree = o.configPath; }, "new tree: "},
        BadInput{"NameWithColon", [](const TempDir& d, BuildOptions&) { PutFile(d / "new/a:b.txt", "x"); }, "holds ':'"},
        BadInput{"DeviceName", [](const TempDir& d, BuildOptions&) { PutFile(d / "new/sub/aux.dat", "x"); }, "device name AUX"},
        BadInput{"NameNotInCodePage", [](const TempDir& d, BuildOptions&) { PutFile(d / "new/Größe.txt", "x"); }, "U+00F6"},
        BadInput{"NameTooLong", [](const TempDir& d, BuildOptions&) { PutFile(d / ("new/" + std::string(200, 'd') + "/" + std::string(60, 'f')), "x"); }, "at most 259"},
        BadInput{"UnknownConfigKey", [](const TempDir& d, BuildOptions&) { PutFile(d / "update.toml", "colour = 1\n" + std::string(kConfig)); }, "unknown key 'colour'"},
        BadInput{"TextNotInCodePage", [](const TempDir& d, BuildOptions&) { PutFile(d / "update.toml", "error_note = \"Ω ok, but ä not\"\n" + std::string(kConfig)); }, "error_note: character U+00E4"},
        BadInput{"MissingConfig", [](const TempDir& d, BuildOptions& o) { o.configPath = d / "none.toml"; }, "cannot open"},
        BadInput{"StubNotPe", [](const TempDir& d, BuildOptions&) { PutFile(d / "updater.exe", "#!/bin/sh\n"); }, "is not a Windows executable"},
        BadInput{"OutputInsideNewTree", [](const TempDir& d, BuildOptions& o) { o.output = d / "new/update.exe"; }, "never writes into its input trees"},
        BadInput{"TreesOverlap", [](const TempDir& d, BuildOptions& o) { o.newTree = d / "old/gone"; }, "overlap"},
        BadInput{"FolderBecomesFile", [](const TempDir& d, BuildOptions&) { PutFile(d / "new/gone", "x"); }, "cannot remove folders"},
        BadInput{"NamesEqualButForCase", [](const TempDir& d, BuildOptions&) { PutFile(d / "new/SAME.txt", "x"); }, "the same file"},
        BadInput{"StagedResultName", [](const TempDir& d, BuildOptions&) { PutFile(d / "new/data/OrbaTmp.bin", "x"); }, "uses the name orbatmp.bin"}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return info.param.name; });

}  // namespace
}  // namespace mkupdate
