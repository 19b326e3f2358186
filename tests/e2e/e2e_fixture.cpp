#include "tests/e2e/e2e_fixture.h"

#include "framework/handles.h"
#include "tests/e2e/product_tree.h"
#include "tests/support/wine_paths.h"
#include "tests/support/work_folders.h"

namespace {

constexpr DWORD kRemovalWaitMs = 30000;

// Keeps the reported order. A line is added once per matching prefix, so no prefix may begin with
// another one, or lines would appear twice.
std::vector<std::string> LinesWith(const DriverResult& result, const std::vector<std::string>& prefixes) {
  std::vector<std::string> lines;
  for (const std::string& line : result.lines) {
    for (const std::string& prefix : prefixes) {
      if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
    }
  }
  return lines;
}

}  // namespace

std::string UpdatesFolder() { return HostToWindowsPath(E2E_UPDATES_FOLDER) + "\\"; }

void EndToEndTest::Install(const std::string& update) {
  m_update = update;
  ASSERT_NO_FATAL_FAILURE(InstallOldTree());
  LoadExecutable(update);
  SaveExecutable();
}

// The executable is copied unchanged, whereas Install writes the test's own key and mutex names
// into it. The fixture therefore has to adopt the names the file already carries: a given
// productKey replaces the registry object and the mutex name. This must precede InstallOldTree,
// which writes through m_registry.
void EndToEndTest::InstallSigned(const std::string& update, const std::string& productKey) {
  m_update = update;
  if (!productKey.empty()) {
    m_registry = std::make_unique<ProductRegistry>(ProductRegistry::Exact{productKey});
    m_mutex = productKey + "-running";
  }
  ASSERT_NO_FATAL_FAILURE(InstallOldTree());
  const std::string source = UpdatesFolder() + update + "\\update.exe";
  std::string error;
  ASSERT_TRUE(m_executable.Load(source, error)) << source << ": " << error;
  m_executablePath = m_download / "update.exe";
  ASSERT_TRUE(::CopyFileA(source.c_str(), m_executablePath.c_str(), FALSE)) << source;
}

void EndToEndTest::InstallOldTree() {
  ASSERT_TRUE(CopyTree(OldTree(), InstallFolder())) << "cannot install " << OldTree();
  m_registry->SetInstallFolder(InstallFolder());
  // This is the starting level that a cancelled run must leave in place.
  m_registry->SetPatchLevel(kPatchLevelSlot, kRequiredPatchLevel);
  SetProductString(*m_registry, "Old", "Obsolete", "left from version 1.1");
}

void EndToEndTest::LoadExecutable(const std::string& update) {
  m_update = update;
  std::string error;
  const std::string source = UpdatesFolder() + update + "\\update.exe";
  ASSERT_TRUE(m_executable.Load(source, error)) << source << ": " << error;
  // The mutex name derives from the registry name, so a key named "Demo" gives "Demo-running".
  // Both texts change only in memory until SaveExecutable writes them out.
  m_mutex = m_registry->Name() + "-running";
  ASSERT_TRUE(m_executable.SetText(ScriptText::kProductKey, m_registry->Name()));
  ASSERT_TRUE(m_executable.SetText(ScriptText::kMutexList, m_mutex));
}

void EndToEndTest::SaveExecutable() {
  m_executablePath = m_download / "update.exe";
  ASSERT_TRUE(m_executable.Save(m_executablePath));
}

DriverResult EndToEndTest::Run(const std::vector<std::string>& answers, const std::string& arguments,
                               bool expectRemoval) {
  DriverOptions options;
  options.answers = answers;
  options.arguments = arguments;
  return RunWith(options, expectRemoval);
}

DriverResult EndToEndTest::RunWith(DriverOptions options, bool expectRemoval) {
  options.executable = m_executablePath;
  if (options.workFolder.empty()) options.workFolder = WorkFolder();
  if (expectRemoval) {
    const std::string executable = m_executablePath;
    options.childrenDone = [executable] { return !FileExists(executable); };
    options.childrenWaitMs = kRemovalWaitMs;
  }
  const std::vector<std::string> earlier = RunWorkFolders(options.workFolder);
  DriverResult result = RunUpdater(options);
  // However a run ended by itself, it leaves no work folder behind; a killed one cannot clean up.
  if (result.exited) {
    EXPECT_EQ(RunLeftovers(options, result, earlier), std::vector<std::string>{}) << "in " << options.workFolder;
  }
  EXPECT_EQ(result.faults, std::vector<std::string>{}) << Transcript(result);
  return result;
}

std::vector<std::string> DialogLines(const DriverResult& result) { return LinesWith(result, {"message: ", "box: "}); }

std::string Transcript(const DriverResult& result) {
  std::string transcript = "what the driver saw:\n";
  for (size_t i = 0; i < result.lines.size(); ++i) {
    // Times count units of 100 nanoseconds, 10000 to the millisecond, and are shown relative to
    // the first line: a difference of 25000000 prints as 2500 ms. With no lines the loop is not
    // entered, so times[0] is never read.
    const unsigned long long milliseconds = (result.times[i] - result.times[0]) / 10000;
    transcript += std::to_string(milliseconds) + " ms  " + result.lines[i] + "\n";
  }
  return transcript;
}

std::vector<std::string> ProgressLines(const DriverResult& result) { return LinesWith(result, {"progress: "}); }

void SetProductString(const ProductRegistry& registry, const std::string& subkey, const std::string& value,
                      const std::string& text) {
  CRegKey key;
  // Creates the subkey if it is absent and opens it otherwise.
  ASSERT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, (registry.KeyPath() + "\\" + subkey).c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, key.Receive(), nullptr),
            ERROR_SUCCESS);
  // The size of a REG_SZ value includes the terminating null, hence the extra byte: "abc" is
  // stored as 4 bytes.
  ASSERT_EQ(::RegSetValueExA(key.Get(), value.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>(text.size() + 1)),
            ERROR_SUCCESS);
}
