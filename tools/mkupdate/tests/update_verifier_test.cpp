// The verifier replays scripts the builder would never write, record after record as the updater
// carries them out: a file patched twice, patched and then written over or deleted, written and
// then patched, replaced; each must give exactly the new tree, and a wrong one is named.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "delta.h"
#include "fake_executable.h"
#include "script/script_format.h"
#include "script_writer.h"
#include "temp_dir.h"
#include "update_verifier.h"

namespace mkupdate {
namespace {

struct Record {
  uint8_t operation;
  std::string name;
  Bytes data;
};

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A form of some size with a few bytes of its own, so that a difference between two forms is
// mostly copies.
Bytes Form(char mark) {
  Bytes form(300000);
  for (size_t i = 0; i < form.size(); ++i) form[i] = static_cast<uint8_t>((i * 7919) >> 3);
  for (size_t i = 1000; i < 1010; ++i) form[i] = static_cast<uint8_t>(mark);
  return form;
}

Bytes Difference(const Bytes& from, const Bytes& to, const std::string& name) {
  Bytes diff;
  Status status = delta::MakeDifference(ByteView(from), ByteView(to), delta::DifferenceTarget{name, 1},
                                        delta::DifferenceOptions(), diff);
  EXPECT_TRUE(status.ok()) << status.message();
  return diff;
}

class Replay : public ::testing::Test {
 protected:
  void SetUp() override {
    PutFile(dir / "old/a.dat", std::string(a0.begin(), a0.end()));
    PutFile(dir / "old/keep.txt", "keep");
  }

  // The update executable of these records; the new tree holds files.
  Status Verify(const std::vector<Record>& records, const std::vector<std::pair<std::string, Bytes>>& files,
                uint64_t memoryBudget = 0) {
    std::string newTree = dir / ("new" + std::to_string(++builds));
    std::filesystem::create_directories(newTree);
    for (const auto& [name, content] : files)
      PutFile(newTree + "/" + name, std::string(content.begin(), content.end()));
    UpdateConfig config;
    config.productKey = "P";
    config.newPatchLevel = 2;
    Bytes script;
    Status status = EncodeScriptHeader(config, records.size(), 0, script);
    if (!status.ok()) return status;
    for (const Record& record : records) {
      PutBytes(
          script,
          EncodeFileRecordStart(record.operation, record.name, static_cast<uint32_t>(record.data.size()), 1).data(),
          sizeof(script::FileRecordHeader) + record.name.size());
      PutBytes(script, record.data.data(), record.data.size());
    }
    std::string scriptPath = dir / "script", exe = dir / ("u" + std::to_string(builds) + ".exe");
    PutFile(scriptPath, std::string(script.begin(), script.end()));
    std::vector<ArchiveEntrySummary> entries;
    if (!(status = WriteUpdateExecutable(FakeExecutable(), scriptPath, 65536, 1, exe, ProgressFn(), entries)).ok()) {
      return status;
    }
    VerifyOptions options;
    options.memoryBudget = memoryBudget;
    options.scratchBeside = dir / "scratch";
    return VerifyUpdate(exe, dir / "old", newTree, 932, nullptr, options);
  }

  TempDir dir;
  int builds = 0;
  const Bytes a0 = Form('0'), a1 = Form('1'), a2 = Form('2');
};

TEST_F(Replay, RecordsAreCarriedOutInTheirOrder) {
  struct Case {
    const char* what;
    std::vector<Record> records;
    std::vector<std::pair<std::string, Bytes>> newTree;
    const char* failure;  // nullptr: the update gives the new tree
  };
  const Bytes written = Form('w');
  const Case cases[] = {
      {"patched twice",
       {{script::kOpPatch, "a.dat", Difference(a0, a1, "a.dat")},
        {script::kOpPatch, "a.dat", Difference(a1, a2, "a.dat")}},
       {{"a.dat", a2}, {"keep.txt", Text("keep")}},
       nullptr},
      {"patched twice, the second one made for another old form",
       {{script::kOpPatch, "a.dat", Difference(a0, a1, "a.dat")},
        {script::kOpPatch, "a.dat", Difference(a0, a2, "a.dat")}},
       {{"a.dat", a2}, {"keep.txt", Text("keep")}},
       "file record 2 (a.dat): old file's CRC-32 differs"},
      {"written, then patched",
       {{script::kOpWrite, "a.dat", written}, {script::kOpPatch, "a.dat", Difference(written, a2, "a.dat")}},
       {{"a.dat", a2}, {"keep.txt", Text("keep")}},
       nullptr},
      {"patched, then written over",
       {{script::kOpPatch, "a.dat", Difference(a0, a1, "a.dat")}, {script::kOpWrite, "a.dat", written}},
       {{"a.dat", written}, {"keep.txt", Text("keep")}},
       nullptr},
      {"patched, then deleted",
       {{script::kOpPatch, "a.dat", Difference(a0, a1, "a.dat")}, {script::kOpDelete, "a.dat", {}}},
       {{"keep.txt", Text("keep")}},
       nullptr},
      {"patched to another form than the new tree's",
       {{script::kOpPatch, "a.dat", Difference(a0, a1, "a.dat")}},
       {{"a.dat", a2}, {"keep.txt", Text("keep")}},
       "after the update a.dat would differ from the new tree"},
      {"patched, where the new tree has no such file",
       {{script::kOpPatch, "a.dat", Difference(a0, a1, "a.dat")}},
       {{"keep.txt", Text("keep")}},
       "after the update a.dat would remain"},
      {"replaced",
       {{script::kOpReplace, "keep.txt", Text("kept")}},
       {{"a.dat", a0}, {"keep.txt", Text("kept")}},
       nullptr},
      {"replace of a file that is not there",
       {{script::kOpReplace, "none.txt", Text("x")}},
       {{"a.dat", a0}, {"keep.txt", Text("keep")}, {"none.txt", Text("x")}},
       "file record 1 (none.txt): replace of a file that is not there"},
      {"written shorter than the new tree's file",
       {{script::kOpWrite, "keep.txt", Text("kee")}},
       {{"a.dat", a0}, {"keep.txt", Text("keep")}},
       "after the update keep.txt would differ from the new tree"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (uint64_t budget : {uint64_t(0), uint64_t(1) << 20}) {
      Status status = Verify(c.records, c.newTree, budget);
      if (c.failure == nullptr) {
        EXPECT_TRUE(status.ok()) << status.message();
      } else {
        EXPECT_NE(status.message().find(c.failure), std::string::npos) << status.message();
      }
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      EXPECT_NE(entry.path().filename().string().rfind(".mkupdate-scratch", 0), 0u) << "left: " << entry.path();
    }
  }
}

}  // namespace
}  // namespace mkupdate
