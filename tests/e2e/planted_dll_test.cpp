// DLLs planted beside the update executable and in its current folder, under every name the
// updater loads, with Wine told to prefer them as Windows would: none is loaded, and the update
// still brings the product to its new state. The version functions are checked through a
// program of their own (see VersionFunctionsTest).
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <vector>

#include "framework/handles.h"
#include "tests/e2e/catalogue_texts.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/product_tree.h"
#include "tests/e2e/update_texts.h"
#include "tests/fixtures/fake_product.h"
#include "tests/support/wine_paths.h"

namespace {

// Loaded by the updater at run time, from the system folder.
constexpr const char* kRunTimeDlls[] = {"version.dll", "comctl32.dll"};

// The DLL names of path's import table, in lower case; empty when it cannot be read.
std::set<std::string> ImportedDlls(const std::string& path) {
  std::set<std::string> names;
  // Mapped as an image, without its imports bound or any code run.
  HMODULE image = ::LoadLibraryExA(path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
  if (image == nullptr) return names;
  const auto* base = reinterpret_cast<const BYTE*>(image);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (directory.VirtualAddress != 0) {
    for (const auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         entry->Name != 0; ++entry) {
      std::string name = reinterpret_cast<const char*>(base + entry->Name);
      for (char& c : name) c = static_cast<char>(::tolower(static_cast<unsigned char>(c)));
      names.insert(name);
    }
  }
  ::FreeLibrary(image);
  return names;
}

// The programs' names under which Wine is told to prefer the planted DLLs: names of their own,
// so that the programs of other tests running at the same time are not affected.
constexpr const char* kUpdateName = "planted-dll-update.exe";

// Wine prefers its builtin DLLs and ignores WINEDLLOVERRIDES in the environment a Windows parent
// gives (the child takes the parent's); its per-program overrides in the registry make it look
// for a DLL as Windows does, beside the program first, then in the current folder.
class NativeFirstOverrides {
 public:
  NativeFirstOverrides(const std::string& program, const std::vector<std::string>& dlls)
      : m_appKey("Software\\Wine\\AppDefaults\\" + program) {
    CRegKey overrides;
    if (::RegCreateKeyExA(HKEY_CURRENT_USER, (m_appKey + "\\DllOverrides").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                          nullptr, overrides.Receive(), nullptr) != ERROR_SUCCESS) {
      return;
    }
    m_set = true;
    for (const std::string& dll : dlls) {
      static const char kOrder[] = "native,builtin";
      const std::string base = dll.substr(0, dll.size() - 4);
      m_set = m_set && ::RegSetValueExA(overrides.Get(), base.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(kOrder),
                                        sizeof kOrder) == ERROR_SUCCESS;
    }
  }
  ~NativeFirstOverrides() {
    ::RegDeleteKeyA(HKEY_CURRENT_USER, (m_appKey + "\\DllOverrides").c_str());
    ::RegDeleteKeyA(HKEY_CURRENT_USER, m_appKey.c_str());
  }
  NativeFirstOverrides(const NativeFirstOverrides&) = delete;
  NativeFirstOverrides& operator=(const NativeFirstOverrides&) = delete;
  bool IsSet() const { return m_set; }

 private:
  std::string m_appKey;
  bool m_set = false;
};

class PlantedDllTest : public EndToEndTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Install("standard"));
    const std::string programFolder = ExecutablePath().substr(0, ExecutablePath().find_last_of('\\') + 1);
    m_program = programFolder + kUpdateName;
    ASSERT_TRUE(::CopyFileA(ExecutablePath().c_str(), m_program.c_str(), FALSE));
    std::set<std::string> names = ImportedDlls(m_program);
    ASSERT_TRUE(names.count("kernel32.dll")) << "the import table of " << m_program << " was not read";
    for (const char* name : kRunTimeDlls) names.insert(name);
    const std::string planted = HostToWindowsPath(PLANTED_DLL);
    for (const std::string& folder : {programFolder, m_current.Path()}) {
      for (const std::string& name : names) {
        ASSERT_TRUE(::CopyFileA(planted.c_str(), (folder + name).c_str(), FALSE)) << folder + name;
        m_markers.push_back(folder + name + ".loaded");
      }
    }
  }

  std::string m_program;
  TempFolder m_current;
  std::vector<std::string> m_markers;
};

TEST_F(PlantedDllTest, NoneIsLoadedAndTheUpdateCompletes) {
  // The KnownDLLs among the names Windows takes from the system folder whatever lies beside the
  // program, as Wine does with its builtins; comctl32 it looks for beside the program first.
  // version.dll too, but this platform's own user32 imports it (Windows' does not): preferred
  // here, a planted one would be loaded into any program before its first line.
  const NativeFirstOverrides overrides(kUpdateName, {"comctl32.dll"});
  ASSERT_TRUE(overrides.IsSet());
  DriverOptions options;
  options.executable = m_program;
  options.answers = {"Yes", "OK"};
  options.workFolder = WorkFolder();
  options.currentFolder = m_current.Path();
  const std::string program = m_program;
  options.childrenDone = [program] { return !FileExists(program); };
  options.childrenWaitMs = 30000;

  const DriverResult result = RunUpdater(options);

  ASSERT_TRUE(result.exited) << Transcript(result);
  for (const std::string& marker : m_markers) {
    const std::vector<unsigned char> loader = ReadFileBytes(marker);
    EXPECT_FALSE(FileExists(marker)) << "the planted " << marker.substr(0, marker.size() - 7) << " was loaded by "
                                     << std::string(loader.begin(), loader.end());
  }
  EXPECT_EQ(DialogLines(result), (std::vector<std::string>{
                                     BoxLine(CatalogueText(Language::kJapanese, 4001), kConfirmationQuestion),
                                     InformationDialogLine(Language::kJapanese, kCompletionMessage),
                                 }))
      << Transcript(result);
  const std::string followUpMarker = InstallFolder() + "Launcher.exe.ran";
  EXPECT_TRUE(FileExists(followUpMarker)) << "the follow-up program did not run";
  ::DeleteFileA(followUpMarker.c_str());
  EXPECT_EQ(TreeDifferences(NewTree(), InstallFolder()), std::vector<std::string>{});
  EXPECT_TRUE(result.childrenDone) << "the self-removal batch did not delete " << m_program;
}

// The version functions as the updater loads them, in a program without user32 (see
// version_reader.cpp), with version.dll planted beside it and in its current folder and Wine
// told to prefer those: they come from the system folder and read the product's version. The
// same program loading version.dll by name, as an import would, takes the planted one.
struct VersionLoadCase {
  const char* name;
  bool plainLoad;
  bool plantedLoaded;
};

void PrintTo(const VersionLoadCase& c, std::ostream* out) { *out << c.name; }

class VersionFunctionsTest : public ::testing::TestWithParam<VersionLoadCase> {};

TEST_P(VersionFunctionsTest, ComeFromTheSystemFolderUnlessLoadedByName) {
  const VersionLoadCase& c = GetParam();
  TempFolder programFolder;
  TempFolder current;
  // A name for each case: they may run at the same time.
  const std::string programName = std::string("planted-dll-reader-") + c.name + ".exe";
  const std::string program = programFolder / programName;
  ASSERT_TRUE(::CopyFileA(HostToWindowsPath(VERSION_READER).c_str(), program.c_str(), FALSE));
  const std::string planted = HostToWindowsPath(PLANTED_DLL);
  const std::vector<std::string> markers = {programFolder / "version.dll.loaded", current / "version.dll.loaded"};
  for (const TempFolder* folder : {&programFolder, &current}) {
    ASSERT_TRUE(::CopyFileA(planted.c_str(), (*folder / "version.dll").c_str(), FALSE));
  }
  const NativeFirstOverrides overrides(programName, {"version.dll"});
  ASSERT_TRUE(overrides.IsSet());
  const std::string output = current / "versions.txt";
  std::string commandLine = "\"" + program + "\" " + (c.plainLoad ? "--plain-load " : "") + "\"" +
                            FakeProductPath("1.1.0.0") + "\" \"" + output + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, current.Path().c_str(),
                               &startup, &process));
  CHandle processHandle(process.hProcess);
  CHandle threadHandle(process.hThread);
  ASSERT_EQ(::WaitForSingleObject(processHandle.Get(), 60000), WAIT_OBJECT_0);
  DWORD exitCode = 0;
  ASSERT_TRUE(::GetExitCodeProcess(processHandle.Get(), &exitCode));

  EXPECT_EQ(FileExists(markers[0]), c.plantedLoaded) << markers[0];
  EXPECT_FALSE(FileExists(markers[1])) << "found in the current folder before the system folder: " << markers[1];
  if (!c.plantedLoaded) {
    EXPECT_EQ(exitCode, 0u);
    const std::vector<unsigned char> bytes = ReadFileBytes(output);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("Fixed.FileVersion=1.1.0.0\n"), std::string::npos) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Loads, VersionFunctionsTest,
                         ::testing::Values(VersionLoadCase{"from_the_system_folder", false, false},
                                           VersionLoadCase{"by_name_as_an_import", true, true}),
                         [](const ::testing::TestParamInfo<VersionLoadCase>& info) { return info.param.name; });

}  // namespace
