#include "tests/faults/fault_fixture.h"

#include "tests/fixtures/fake_product.h"
#include "tests/support/processes.h"
#include "tests/support/wine_paths.h"
#include "tests/support/work_folders.h"

void UpdaterFaultTest::SetUp() {
  ASSERT_TRUE(::CreateDirectoryA(work.c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryA(install.c_str(), nullptr));
  ASSERT_TRUE(InstallFakeProduct("1.1.0.0", install));
  registry.SetInstallFolder(install);
  // This level of 1 is the one NewScript requires, so an unchanged fixture passes; a completed
  // update raises it to 2.
  registry.SetPatchLevel(0, 1);
  options.executable = updater;
  options.workFolder = work;
  options.timeoutMs = 90000;
}

void UpdaterFaultTest::TearDown() {
  EndBatches();
  // Attributes a test set must not keep the folder from being removed.
  for (const std::string& folder : {install, work}) {
    ::SetFileAttributesA(folder.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

ScriptBuilder UpdaterFaultTest::NewScript() const {
  ScriptBuilder script;
  script.flags = 0;
  script.productKeyName = registry.Name();
  script.requiredPatchLevel = 1;
  script.newPatchLevel = 2;
  script.completionMessage = "Update complete";
  return script;
}

void UpdaterFaultTest::BuildUpdater(const ScriptBuilder& script, size_t entrySize, bool stored) {
  const Bytes bytes = script.Build();
  // Zero puts the whole script in one entry. Otherwise a script of 130 KiB with entries of 60 KiB
  // is cut into 60, 60 and 10.
  if (entrySize == 0) entrySize = bytes.size();
  Package package;
  for (size_t at = 0, part = 0; at < bytes.size(); at += entrySize, ++part) {
    const Bytes piece(bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + entrySize));
    const std::string name = "part" + std::to_string(part) + ".dat";
    package.entries.push_back(stored ? StoredEntry(name, piece) : CompressedEntry(name, piece));
  }
  ASSERT_TRUE(AppendPackage(HostToWindowsPath(UPDATER_EXE), package.Serialize(), updater));
}

void UpdaterFaultTest::Run(const std::vector<std::string>& answers) {
  options.answers = answers;
  result = RunUpdater(options);
  // A run that ended by itself leaves no work folder behind once its batch has ended (a batch
  // still running keeps its own).
  EXPECT_EQ(result.faults, std::vector<std::string>{});
  if (result.exited && options.stopChildrenAfterExit) {
    EXPECT_EQ(RunLeftovers(options, result), std::vector<std::string>{}) << "in " << options.workFolder;
  }
}

bool UpdaterFaultTest::ShowedCode(int code) const {
  // Parenthesis and colon delimit the number, so neither 10 nor 31 matches "(310:".
  const std::string mark = "(" + std::to_string(code) + ":";
  for (const std::string& line : Messages()) {
    if (line.find(mark) != std::string::npos) return true;
  }
  return false;
}

std::string UpdaterFaultTest::Transcript() const {
  std::string text;
  for (const std::string& line : result.lines) text += line + "\n";
  return text;
}

void UpdaterFaultTest::EndBatches() const {
  // Without a run there is no process id, and nothing to end.
  if (result.processId != 0) ::EndBatches(result.processId, 10000);
}
