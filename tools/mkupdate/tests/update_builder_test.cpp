// mkupdate build end to end on real trees: the script it packs, carried out on a copy of the old
// tree the way the updater does, gives the new tree; the input trees stay untouched; every bad
// input stops the build with a message and no output.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <sstream>

#include "archive_writer.h"
#include "captured_stream.h"
#include "code_page.h"
#include "diff_applier.h"
#include "diff_file.h"
#include "fake_executable.h"
#include "file_time.h"
#include "package_reader.h"
#include "script/script_format.h"
#include "script_reader.h"
#include "temp_dir.h"
#include "update_builder.h"
#include "update_verifier.h"

namespace fs = std::filesystem;

// How each system's conversions refuse a character that code page 932 maps one way only: iconv
// names what it would read back as, Windows refuses it plainly.
#ifdef _WIN32
#define NO_COUNTERPART_IN_932 "cannot be written in code page 932"
#else
// This is a macro because the table of bad inputs joins it to neighbouring string literals, which
// a constant would not allow.
#define NO_COUNTERPART_IN_932 "has no exact counterpart in code page 932"
#endif

namespace mkupdate {
namespace {

// The order matters in TOML: a key after [[registry]] would belong to that table. Tests therefore
// put further top-level keys in front of this text and append further tables behind it. It names
// no required_patch_level, which one of the warning cases relies on.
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
  // Only regular files are listed, so an empty folder leaves no trace in the map. Two trees that
  // differ just in empty folders compare equal, as they must when the updater leaves 'gone' behind
  // without its file.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), root).generic_string()] = FileText(entry.path().string());
  }
  return files;
}

// The generator is passed by reference and moves on, so calls in a row give different bytes, and a
// fixed seed gives the same ones in each run. All byte values can occur, zero among them.
std::string RandomText(std::mt19937& rng, size_t size) {
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Files beside path whose names begin with its name (the output and its temporary files).
std::vector<std::string> LeftBeside(const std::string& path) {
  // A folder that does not exist gives an empty list, since the error goes to ec and the loop has
  // nothing to walk through.
  std::vector<std::string> left;
  fs::path folder = fs::path(path).parent_path();
  std::string name = fs::path(path).filename().string();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::string other = entry.path().filename().string();
    if (other.compare(0, name.size(), name) == 0) left.push_back(other);
  }
  return left;
}

// What a build writes to its log.
using CapturedLog = CapturedStream;

// A pair of trees with one example of each change: patched, rewritten, removed, added, renamed in
// case only, turned from a file into a folder, and left alone. Each test gets trees of its own, so
// it may spoil them freely before it builds.
class Product : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 rng(11);
    std::string big = RandomText(rng, 200000);
    PutFile(dir / "old/Tarvo.EXE", big);
    std::string bigNew = big;
    // Eight bytes are replaced in place, and 14 inserted further on shift the rest of the file. A
    // difference has to find the moved half again to stay much smaller than the 200014 bytes of
    // the new form.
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
    // The old file stands where the new folder must go, so the removal has to be carried out
    // before anything is written below that name.
    PutFile(dir / "old/became", "a file that becomes a folder");
    PutFile(dir / "new/became/inner.txt", "inside");
    PutFile(dir / "update.toml", kConfig);
    Bytes stub = FakeExecutable();
    PutFile(dir / "updater.exe", std::string(stub.begin(), stub.end()));
    options.oldTrees = {dir / "old"};
    options.newTree = dir / "new";
    options.configPath = dir / "update.toml";
    options.stubPath = dir / "updater.exe";
    options.output = dir / "out/update.exe";
    options.quiet = true;
    fs::create_directories(dir / "out");
  }

  // Carries out the file records on a copy of the old tree, as the updater would.
  std::string ApplyToCopy(const ParsedScript& script, const Bytes& bytes) {
    // The script must belong to the fixture's old tree, since the patches are applied to the
    // copied files. The records are carried out in the order of the script, which is part of what
    // is tested.
    std::string target = dir / "installed";
    fs::copy(dir / "old", target, fs::copy_options::recursive);
    for (const ScriptFileRecord& r : script.files) {
      std::string name;
      EXPECT_TRUE(FromCodePage(r.name, 932, name).ok());
      // The separators are changed only after the conversion to UTF-8. In code page 932 the second
      // byte of a character can be 5C as well, and replacing it there would destroy the character.
      for (char& c : name) c = c == '\\' ? '/' : c;
      std::string path = target + "/" + name;
      // dataOffset counts from the start of the script, so bytes must be the very script from
      // which the records were parsed.
      Bytes data(bytes.begin() + r.dataOffset, bytes.begin() + r.dataOffset + r.dataSize);
      if (r.operation == script::kOpDelete) {
        EXPECT_EQ(r.dataSize, 0u);
        fs::remove(path);
      } else if (r.operation == script::kOpWrite) {
        PutFile(path, std::string(data.begin(), data.end()));
      } else if (r.operation == script::kOpPatch) {
        Bytes old, rebuilt;
        // A patch needs the installed file as it was. It is read whole before the rebuilt form is
        // written over it.
        EXPECT_TRUE(ReadWholeFile(path, old).ok());
        Status status = delta::ApplyDifferenceFile(data, old, rebuilt);
        EXPECT_TRUE(status.ok()) << status.message();
        delta::DiffFileInfo info;
        EXPECT_TRUE(delta::ReadDiffFile(data.data(), data.size(), info).ok());
        // The difference file holds the bare file name, without folders. For a name with no
        // backslash find_last_of gives npos, and npos + 1 is 0, so the whole name is compared.
        EXPECT_EQ(info.targetName, r.name.substr(r.name.find_last_of('\\') + 1));
        PutFile(path, std::string(rebuilt.begin(), rebuilt.end()));
      } else {
        // An unknown operation marks the test as failed, but the remaining records are still
        // carried out, so that other faults show in the same run.
        ADD_FAILURE() << "unexpected operation " << int(r.operation);
      }
    }
    return target;
  }

  TempDir dir;
  BuildOptions options;
};

TEST_F(Product, UpdateTurnsTheOldTreeIntoTheNewOne) {
  // The snapshots are taken before the build, so that a file it touched, added or removed in
  // either input tree shows afterwards.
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
  // The texts are indexed in the order of the header: 0 is the product key and 3 the completion
  // message, still in code page 932.
  EXPECT_EQ(script.texts[0], "Sample");
  EXPECT_EQ(script.texts[3], "\x8A\xAE\x97\xB9");
  EXPECT_EQ(script.newPatchLevel, 2u);
  ASSERT_EQ(script.registry.size(), 1u);

  std::map<std::string, uint8_t> operations;
  for (const ScriptFileRecord& r : script.files) operations[r.name] = r.operation;
  std::string newName;
  ASSERT_TRUE(ToCodePage("data\\セーブ\\新しい.dat", 932, newName).ok());
  // same.txt is missing here on purpose: an unchanged file gets no record. The names are those in
  // the script, with backslashes and in code page 932, and a file whose name changed only in case
  // goes by its old name.
  std::map<std::string, uint8_t> expected = {{"gone\\removed.dat", script::kOpDelete},
                                             {"Tarvo.EXE", script::kOpPatch},
                                             {"small.txt", script::kOpWrite},
                                             {"Case.TXT", script::kOpWrite},
                                             {newName, script::kOpWrite},
                                             {"empty.bin", script::kOpWrite},
                                             {"became", script::kOpDelete},
                                             {"became\\inner.txt", script::kOpWrite}};
  EXPECT_EQ(operations, expected);
  EXPECT_EQ(script.files.front().operation, script::kOpDelete) << "removals come first";
  for (const ScriptFileRecord& r : script.files) {
    if (r.name == "small.txt") {
      uint64_t time = 0;
      ASSERT_TRUE(LastWriteTime(dir / "new/small.txt", time).ok());
      // The record carries the time of the file in the new tree, not the time of the build.
      EXPECT_EQ(r.time, time);
    }
  }

  auto installed = Snapshot(ApplyToCopy(script, package.script));
  auto wanted = Snapshot(dir / "new");
  wanted["Case.TXT"] = wanted["case.txt"];  // the installed name keeps its case
  wanted.erase("case.txt");
  EXPECT_EQ(installed, wanted);
}

// Nothing that changes from run to run may enter the output. The second build also finds the first
// one's file in its place and has to replace it.
TEST_F(Product, SameInputsGiveTheSameExecutable) {
  ASSERT_TRUE(BuildUpdate(options, nullptr).ok());
  std::string first = FileText(options.output);
  ASSERT_TRUE(BuildUpdate(options, nullptr).ok());
  EXPECT_EQ(FileText(options.output), first);
}

TEST_F(Product, VerifierFindsATreeTheUpdateDoesNotProduce) {
  ASSERT_TRUE(BuildUpdate(options, nullptr).ok());
  EXPECT_TRUE(VerifyUpdate(options.output, options.oldTrees[0], options.newTree, 932).ok());
  // make gets the folder that holds copies of both trees, and message is a piece of what the
  // verifier must then say.
  struct Change {
    std::function<void(const std::string& root)> make;
    const char* message;
  };
  // The first three changes are made to the new tree, so the update no longer leads to it;
  // same.txt remains because the script has no record that would remove it. The last one changes
  // the old tree: the patch for Tarvo.EXE was made from 200000 bytes and refuses the 16 it finds.
  const Change changes[] = {
      {[](const std::string& root) { PutFile(root + "/new/small.txt", "c"); }, "small.txt would differ"},
      {[](const std::string& root) { PutFile(root + "/new/extra.txt", "x"); }, "extra.txt would be missing"},
      {[](const std::string& root) { fs::remove(root + "/new/same.txt"); }, "same.txt would remain"},
      {[](const std::string& root) { PutFile(root + "/old/Tarvo.EXE", "another old form"); },
       "Tarvo.EXE): old file has 16 bytes"},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.message);
    // Each change gets fresh copies, so the changes do not add up and the trees of the build stay
    // as they were.
    TempDir copy;
    fs::copy(dir / "old", copy / "old", fs::copy_options::recursive);
    fs::copy(dir / "new", copy / "new", fs::copy_options::recursive);
    change.make(copy.path());
    Status status = VerifyUpdate(options.output, copy / "old", copy / "new", 932);
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.message().find(change.message), std::string::npos) << status.message();
  }
}

TEST_F(Product, VerifierRefusesAnUpdateWhoseUpdaterIsCut) {
  ASSERT_TRUE(BuildUpdate(options, nullptr).ok());
  Bytes exe, cut = FakeExecutable();
  ASSERT_TRUE(ReadWholeFile(options.output, exe).ok());
  Package package;
  ASSERT_TRUE(ReadPackage(exe, package).ok());
  // The stub's image ends at 0x600, which is 1536, and the cut leaves 0x500, which is 1280. The
  // package is then put directly behind the cut.
  cut.resize(0x500);
  PutFile(dir / "script", std::string(package.script.begin(), package.script.end()));
  std::vector<ArchiveEntrySummary> entries;
  // The build itself refuses a stub that is cut, so the executable is put together by the writer,
  // with the good script from the first build. Only the updater in front of it differs.
  ASSERT_TRUE(
      WriteUpdateExecutable(cut, dir / "script", kSpreadEntrySize, 0, dir / "cut.exe", ProgressFn(), entries).ok());
  Status status = VerifyUpdate(dir / "cut.exe", options.oldTrees[0], options.newTree, 932);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.message().find("the updater before the package is cut short: its image ends at byte 1536 but the "
                                  "package begins at byte 1280"),
            std::string::npos)
      << status.message();
}

// Many files compared and differenced at once: the same bytes for one job as for eight, and for
// two old trees at once as for each alone.
TEST(ParallelBuild, TheOutputDoesNotDependOnTheNumberOfJobs) {
  TempDir dir;
  std::mt19937 rng(7);
  // The remainders mix the cases: a multiple of 3 has 16 bytes changed, a multiple of 5 is
  // replaced altogether, and most others stay as they are. A multiple of 11 is left out of the new
  // tree, and a multiple of 13 adds one more file. File 33, for instance, is changed and then not
  // written, so the update removes it.
  for (int i = 0; i < 240; ++i) {
    std::string name = "data/" + std::to_string(i % 7) + "/file" + std::to_string(i) + ".bin";
    std::string old = RandomText(rng, 2000 + rng() % 30000), changed = old;
    // The place is below 1000 and a file has at least 2000 bytes, so the replacement lies within
    // the file and keeps its length.
    if (i % 3 == 0) changed.replace(rng() % 1000, 16, "a change of 16 b");
    if (i % 5 == 0) changed = RandomText(rng, 3000);
    PutFile(dir / ("old/" + name), old);
    if (i % 11 != 0) PutFile(dir / ("new/" + name), changed);
    if (i % 13 == 0) PutFile(dir / ("new/added/" + std::to_string(i)), changed);
  }
  PutFile(dir / "update.toml", "product_key = \"P\"\nrequired_patch_level = 1\nnew_patch_level = 2\n");
  Bytes stub = FakeExecutable();
  PutFile(dir / "updater.exe", std::string(stub.begin(), stub.end()));
  BuildOptions options;
  options.oldTrees = {dir / "old"};
  options.newTree = dir / "new";
  options.configPath = dir / "update.toml";
  options.stubPath = dir / "updater.exe";
  options.quiet = true;
  std::string first;
  // The build with one job comes first and serves as the measure for the others. Each build has an
  // output of its own, so none of them starts from an earlier result.
  for (unsigned jobs : {1u, 8u, 3u}) {
    SCOPED_TRACE(jobs);
    options.jobs = jobs;
    options.output = dir / ("update-" + std::to_string(jobs) + ".exe");
    Status status = BuildUpdate(options, nullptr);
    ASSERT_TRUE(status.ok()) << status.message();
    std::string built = FileText(options.output);
    if (first.empty()) first = built;
    // The comparison is made inside EXPECT_TRUE, because EXPECT_EQ would print both executables
    // when they differ.
    EXPECT_TRUE(built == first) << "differs from the build with one job";
  }
}

struct Warned {
  const char* name;
  std::function<void(const TempDir&, BuildOptions&)> change;
  const char* warning;
};

// Product already derives from ::testing::Test, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second Test base. BuildError below is built the same way.
class BuildWarning : public Product, public ::testing::WithParamInterface<Warned> {};

// Each warning is shown even with --quiet, and the update is still written.
TEST_P(BuildWarning, IsShownAndTheUpdateWritten) {
  // The change is made after SetUp, so it alters finished trees and options.
  GetParam().change(dir, options);
  CapturedLog log;
  Status status = BuildUpdate(options, log.file());
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_TRUE(fs::exists(options.output));
  std::istringstream lines(log.text());
  bool shown = false;
  for (std::string line; std::getline(lines, line);) {
    // rfind with position 0 looks only at the start of the line. The prefix and the text must
    // stand on the same line, so a warning broken over two lines would not count.
    shown = shown || (line.rfind("mkupdate: warning: ", 0) == 0 && line.find(GetParam().warning) != std::string::npos);
  }
  EXPECT_TRUE(shown) << log.text();
}

// The rows with an empty change rely on what SetUp leaves: 'gone' loses its only file, kConfig has
// no required_patch_level, and Tarvo.EXE is random bytes. In the first row both new folders are
// empty, but the upper one is the one named.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildWarning,
    ::testing::Values(
        Warned{"EmptyFolderAdded",
               [](const TempDir& d, BuildOptions&) { fs::create_directories(d / "new/saves/slot1"); },
               "folder 'saves' of the new tree holds no file and is not in the old tree"},
        Warned{
            "FolderRemoved", [](const TempDir&, BuildOptions&) {},
            "folder 'gone' of the old tree is not in the new tree: the updater removes its files but not the folder"},
        Warned{"NoRequiredPatchLevel", [](const TempDir&, BuildOptions&) {},
               "update.toml: no required_patch_level: the update applies to any installed version"},
        Warned{"NoProductExecutable", [](const TempDir& d, BuildOptions&) { fs::remove(d / "old/Tarvo.EXE"); },
               "has no Tarvo.EXE: the updater reads the installed product's version from it first"},
        Warned{"ProductExecutableNotAProgram", [](const TempDir&, BuildOptions&) {},
               "old/Tarvo.EXE is not a Windows executable (no MZ header): the updater stops"},
        Warned{"TableForNoOldTree",
               [](const TempDir& d, BuildOptions&) {
                 PutFile(d / "update.toml", std::string(kConfig) + "[old.\"v0.9\"]\nrequired_patch_level = 1\n");
               },
               "[old.\"v0.9\"] names none of the old trees given"}),
    [](const ::testing::TestParamInfo<Warned>& info) { return info.param.name; });

TEST_F(Product, WarningsAreNotShownWhenAllIsWell) {
  // The key goes in front of kConfig to stay at the top level. The fixture's trees still give
  // cause for other warnings, so the log is searched for this one alone and need not be empty.
  PutFile(dir / "update.toml", "required_patch_level = 1\n" + std::string(kConfig));
  CapturedLog log;
  ASSERT_TRUE(BuildUpdate(options, log.file()).ok());
  EXPECT_EQ(log.text().find("required_patch_level"), std::string::npos) << log.text();
}

// Two old versions, one build: an update for each, each with its own required patch level and
// checked against its own old tree; the difference of a file both hold alike is made once.
TEST_F(Product, SeveralOldTreesGiveOneUpdateEach) {
  fs::copy(dir / "old", dir / "v1.1", fs::copy_options::recursive);
  PutFile(dir / "v1.1/small.txt", "a, as 1.1 had it");
  // Without this file the script for v1.1 has one removal fewer, which is what makes the two
  // record counts differ below.
  fs::remove(dir / "v1.1/gone/removed.dat");
  // The tables are found by the folder names of the old trees. The name v1.1 needs quotes, since a
  // bare dot in TOML would make a table 1 within a table v1.
  PutFile(dir / "update.toml",
          std::string(kConfig) + "[old.old]\nrequired_patch_level = 0\n[old.\"v1.1\"]\nrequired_patch_level = 1\n");
  options.oldTrees = {dir / "old", dir / "v1.1"};
  options.quiet = false;
  CapturedLog log;
  Status status = BuildUpdate(options, log.file());
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(Snapshot(dir / "out").size(), 2u);
  // With several old trees each output takes the name of its tree, put between the stem and the
  // extension.
  const std::pair<std::string, std::string> outputs[] = {{dir / "out/update-old.exe", dir / "old"},
                                                         {dir / "out/update-v1.1.exe", dir / "v1.1"}};
  std::vector<ParsedScript> scripts;
  std::vector<Package> packages;
  for (const auto& [output, oldTree] : outputs) {
    EXPECT_TRUE(VerifyUpdate(output, oldTree, options.newTree, 932).ok()) << output;
    Bytes exe;
    ASSERT_TRUE(ReadWholeFile(output, exe).ok()) << output;
    // The packages are kept beside the parsed scripts because the records hold only offsets, and
    // the patches are cut out of the package's bytes further down.
    packages.emplace_back();
    ASSERT_TRUE(ReadPackage(exe, packages.back()).ok());
    scripts.emplace_back();
    ASSERT_TRUE(ParseScript(packages.back().script.data(), packages.back().script.size(), scripts.back()).ok());
  }
  EXPECT_EQ(scripts[0].requiredPatchLevel, 0u);
  EXPECT_EQ(scripts[1].requiredPatchLevel, 1u);
  EXPECT_NE(scripts[0].files.size(), scripts[1].files.size()) << "v1.1 has no gone/removed.dat to delete";
  std::vector<Bytes> patches;
  for (size_t i = 0; i < 2; ++i) {
    for (const ScriptFileRecord& r : scripts[i].files) {
      if (r.name == "Tarvo.EXE") {
        ASSERT_EQ(r.operation, script::kOpPatch);
        patches.emplace_back(packages[i].script.begin() + r.dataOffset,
                             packages[i].script.begin() + r.dataOffset + r.dataSize);
      }
    }
  }
  ASSERT_EQ(patches.size(), 2u);
  EXPECT_EQ(patches[0], patches[1]);
  // The count is one for Tarvo.EXE, one for case.txt and two for small.txt, whose old forms
  // differ. A file counts here even when it is written whole in the end, as small.txt is in the
  // first test.
  EXPECT_NE(log.text().find("mkupdate: differencing: 4 files,"), std::string::npos)
      << "Tarvo.EXE and case.txt, alike in both old trees, are differenced once; small.txt twice\n"
      << log.text();
  // A slash at the end of the tree's path is ignored, and the ".0" of v1.0 is kept as part of the
  // name. An output without an extension gets the name at its end. The last argument says whether
  // there are several old trees; when false, the path stays as given.
  EXPECT_EQ(OutputPathFor("out/update.exe", "builds/v1.0/", true), "out/update-v1.0.exe");
  EXPECT_EQ(OutputPathFor("update", "v1.0", true), "update-v1.0");
  EXPECT_EQ(OutputPathFor("update.exe", "v1.0", false), "update.exe");
}

TEST_F(Product, AFailureForOneOldTreeWritesNoUpdateAtAll) {
  fs::copy(dir / "old", dir / "v1.1", fs::copy_options::recursive);
  // Only 'old' gets a table, so its update alone could be built. It must not appear either, since
  // a set of updates is written together or not at all.
  PutFile(dir / "update.toml", std::string(kConfig) + "[old.old]\nrequired_patch_level = 0\n");
  options.oldTrees = {dir / "old", dir / "v1.1"};
  Status status = BuildUpdate(options, nullptr);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.message().find("no [old.\"v1.1\"] table"), std::string::npos) << status.message();
  EXPECT_TRUE(fs::is_empty(dir / "out"));
}

// A name that leaves less room for the install folder than install_path_budget is warned of, also
// when quiet, naming the file and the key; the update is built all the same.
TEST_F(Product, ANameLeavingLessThanTheInstallPathBudgetIsWarnedOf) {
  const std::string longName = std::string(120, 'l') + "/" + std::string(30, 'm') + ".dat";  // 155 bytes
  PutFile(dir / ("new/" + longName), "x");
  // The name takes 155 of the 259 bytes and leaves 104. A budget of 105 is not met and one of 104
  // just is, so the comparison is a strict "less than". With no key in the file the default
  // applies, and the first row shows that it is above 104.
  const struct {
    const char* budget;
    bool warned;
  } cases[] = {{"", true}, {"install_path_budget = 105\n", true}, {"install_path_budget = 104\n", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.budget);
    // The budget and the patch level come before kConfig, or they would fall into its registry
    // table.
    PutFile(dir / "update.toml", c.budget + std::string("required_patch_level = 1\n") + kConfig);
    CapturedLog captured;
    Status status = BuildUpdate(options, captured.file());
    ASSERT_TRUE(status.ok()) << status.message();
    const std::string log = captured.text();
    EXPECT_TRUE(fs::exists(options.output));
    // The record's name (155 bytes) leaves 104; its staged new form beside it, 259 - 121 - 11 = 127.
    const std::string warning = "mkupdate: warning: " + longName + " leaves 104 bytes for the install folder";
    EXPECT_EQ(log.find(warning) != std::string::npos, c.warned) << log;
    // The warning names the key once, so counting the key counts the warnings. This catches a
    // second warning for the same file or one for a file with a short name.
    size_t warnings = 0;
    for (size_t at = log.find("install_path_budget ("); at != std::string::npos;
         at = log.find("install_path_budget (", at + 1)) {
      ++warnings;
    }
    EXPECT_EQ(warnings, c.warned ? 1u : 0u) << "only the long name is warned of: " << log;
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
  // The path is read from options after the spoiling, so a case that moves the output is checked
  // at the new place. Temporary files are found too, as long as their names begin with the
  // output's name.
  EXPECT_EQ(LeftBeside(options.output), std::vector<std::string>{}) << "nothing half-written is left";
}

// The numbers follow from the inputs. 200 + 1 + 60 makes a name of 261 bytes, above 259. The last
// name has only 253, but its staged form has 24 bytes (4 + 16 + 4) behind a folder part of 252,
// which gives 276. The stub is cut to 768 bytes while .text ends at 1024. "follow_up = " has 12
// characters, so its value begins in column 13. The omega exists in code page 932, so the message
// must name the ä behind it.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildError,
    ::testing::Values(
        BadInput{"MissingOldTree", [](const TempDir& d, BuildOptions& o) { o.oldTrees = {d / "nowhere"}; }, "is not a folder"},
        BadInput{"NewTreeIsAFile", [](const TempDir&, BuildOptions& o) { o.newTree = o.configPath; }, "new tree: "},
#ifndef _WIN32  // files Windows itself cannot make: a ':' in a name, a device name
        BadInput{"NameWithColon", [](const TempDir& d, BuildOptions&) { PutFile(d / "new/a:b.txt", "x"); }, "holds ':'"},
        BadInput{"DeviceName", [](const TempDir& d, BuildOptions&) { PutFile(d / "new/sub/aux.dat", "x"); }, "device name AUX"},
#endif
        BadInput{"NameNotInCodePage", [](const TempDir& d, BuildOptions&) { PutFile(d / "new/Größe.txt", "x"); }, "U+00F6"},
        BadInput{"NameTooLong", [](const TempDir& d, BuildOptions&) { PutFile(d / ("new/" + std::string(200, 'd') + "/" + std::string(60, 'f')), "x"); }, "at most 259"},
        BadInput{"UnknownConfigKey", [](const TempDir& d, BuildOptions&) { PutFile(d / "update.toml", "colour = 1\n" + std::string(kConfig)); }, "unknown key 'colour'"},
        BadInput{"TextNotInCodePage", [](const TempDir& d, BuildOptions&) { PutFile(d / "update.toml", "error_note = \"Ω ok, but ä not\"\n" + std::string(kConfig)); }, "error_note: character U+00E4"},
        BadInput{"MissingConfig", [](const TempDir& d, BuildOptions& o) { o.configPath = d / "none.toml"; }, "cannot open"},
        BadInput{"StubNotPe", [](const TempDir& d, BuildOptions&) { PutFile(d / "updater.exe", "#!/bin/sh\n"); }, "is not a Windows executable"},
        BadInput{"OutputInsideNewTree", [](const TempDir& d, BuildOptions& o) { o.output = d / "new/update.exe"; }, "never writes into its input trees"},
        BadInput{"TreesOverlap", [](const TempDir& d, BuildOptions& o) { o.newTree = d / "old/gone"; }, "overlap"},
        BadInput{"FolderBecomesFile", [](const TempDir& d, BuildOptions&) { PutFile(d / "new/gone", "x"); }, "cannot remove folders"},
#ifndef _WIN32  // Windows itself cannot make two names that differ in case only
        BadInput{"NamesEqualButForCase", [](const TempDir& d, BuildOptions&) { PutFile(d / "new/SAME.txt", "x"); }, "the same file"},
#endif
        BadInput{"StagedResultName", [](const TempDir& d, BuildOptions&) { PutFile(d / "new/data/Orba0123456789ABCDEF.new", "x"); }, "under names of the form orba, 16 hexadecimal digits, .new"},
#ifndef _WIN32  // Windows itself cannot make two names that differ in case only
        BadInput{"FullWidthCase", [](const TempDir& d, BuildOptions&) { PutFile(d / "new/ａ.txt", "x"); PutFile(d / "new/Ａ.txt", "y"); }, "holds 'Ａ.txt' and 'ａ.txt', which Windows takes for the same file"},
        BadInput{"GreekCase", [](const TempDir& d, BuildOptions&) { PutFile(d / "new/α/x", "x"); PutFile(d / "new/Α/x", "y"); }, "holds 'Α/x' and 'α/x', which Windows takes for the same file"},
#endif
        BadInput{"YenInName", [](const TempDir& d, BuildOptions&) { PutFile(d / "new/¥100.txt", "x"); }, "file name '¥100.txt': character U+00A5 '¥' (byte 0) " NO_COUNTERPART_IN_932},
        BadInput{"WaveDashInText", [](const TempDir& d, BuildOptions&) { PutFile(d / "update.toml", "error_note = \"1〜2\"\n" + std::string(kConfig)); }, "error_note: character U+301C '〜' (byte 1) " NO_COUNTERPART_IN_932},
        BadInput{"MinusInRegistryText", [](const TempDir& d, BuildOptions&) { PutFile(d / "update.toml", std::string(kConfig) + "\n[[registry]]\naction = \"set\"\nname = \"V\"\nstring = \"a−b\"\n"); }, "registry set of '' 'V', string: character U+2212"},
#ifndef _WIN32  // Wine shows a link as what it points to
        BadInput{"FileLink", [](const TempDir& d, BuildOptions&) { fs::create_symlink("same.txt", d / "new/link.txt"); }, "'link.txt' is a symbolic link to 'same.txt'"},
        BadInput{"FolderLink", [](const TempDir& d, BuildOptions&) { fs::create_directory_symlink("data", d / "new/linked"); }, "'linked' is a symbolic link to 'data'"},
#endif
        BadInput{"StubIsAFolder", [](const TempDir& d, BuildOptions& o) { o.stubPath = d / "out"; }, "stub: " },
        BadInput{"StubCut", [](const TempDir& d, BuildOptions&) { PutFile(d / "updater.exe", FileText(d / "updater.exe").substr(0, 0x300)); }, "is cut short: its section .text ends at byte 1024"},
        BadInput{"FollowUpNotInTheNewTree", [](const TempDir& d, BuildOptions&) { PutFile(d / "update.toml", "follow_up = \"Launcher.exe\"\n" + std::string(kConfig)); }, "update.toml:1:13: follow_up 'Launcher.exe' is not a file of the new tree"},
        BadInput{"FollowUpWithArguments", [](const TempDir& d, BuildOptions&) { PutFile(d / "update.toml", "follow_up = 'data\\セーブ\\新しい.dat -x'\n" + std::string(kConfig)); }, "update.toml:1:13: follow_up 'data\\セーブ\\新しい.dat -x' holds arguments after the program"},
        BadInput{"TwoOldTreesOfOneName", [](const TempDir& d, BuildOptions& o) { fs::create_directories(d / "other/old"); o.oldTrees.push_back(d / "other/old"); }, "have the same name 'old'"},
        BadInput{"SeveralOldTreesWithoutTables", [](const TempDir& d, BuildOptions& o) { fs::copy(d / "old", d / "old2", fs::copy_options::recursive); o.oldTrees.push_back(d / "old2"); }, "no [old.\"old\"] table for the old tree old"},
        BadInput{"StagedNewFormName", [](const TempDir& d, BuildOptions&) { PutFile(d / "old/ORBAfedcba9876543210.NEW", "x"); }, "under names of the form orba, 16 hexadecimal digits, .new"},
        BadInput{"NoRoomForTheStagedNewForm", [](const TempDir& d, BuildOptions&) { PutFile(d / ("new/" + std::string(200, 'd') + "/" + std::string(50, 'e') + "/f"), "x"); }, "stages its new form beside it in a path of 276 bytes"}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return info.param.name; });

}  // namespace
}  // namespace mkupdate
