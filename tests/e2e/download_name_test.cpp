// Download names that the ANSI code page of this program's locale (E2E_CODE_PAGE) cannot hold
// exactly, or that the command interpreter would read as something else: each run carries out
// its own package, its batch removes exactly its executable and ends, and every other file in
// the download folder stays.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/product_tree.h"
#include "tests/support/processes.h"
#include "tests/support/temp_folder.h"
#include "tests/support/work_folders.h"

namespace {

constexpr DWORD kRemovalWaitMs = 30000;

// The character that the code page turns into "\" (the yen sign of 932, the won sign of 949).
constexpr const wchar_t* kBackslashLookAlike = E2E_CODE_PAGE == 949 ? L"\u20a9" : L"\u00a5";
// A character that the code page does not have, which the ANSI functions give as "?".
constexpr const wchar_t* kOutsideTheCodePage = E2E_CODE_PAGE == 949 ? L"\u0e01" : L"\ud55c";

struct DownloadName {
  const char* name;
  std::wstring executable;           // relative to the download folder
  std::vector<std::wstring> decoys;  // files a wrong reading of the name would take instead
};

void PrintTo(const DownloadName& download, std::ostream* out) { *out << download.name; }

const std::wstring kSep = kBackslashLookAlike;
const std::wstring kOutside = kOutsideTheCodePage;

const DownloadName kDownloadNames[] = {
    {"LookAlikeBackslashInTheName", L"Tarvo Update" + kSep + L".." + kSep + L"other.exe", {L"other.exe"}},
    {"LookAlikeBackslashInTheFolder", L"dl" + kSep + L".." + kSep + L"other\\update.exe", {L"other\\update.exe"}},
    {"OutsideTheCodePageInTheName", L"update" + kOutside + L".exe", {L"update1.exe", L"updateX.exe"}},
    {"OutsideTheCodePageInTheFolder", L"dl" + kOutside + L"\\update.exe", {L"dl1\\update.exe", L"dlX\\update.exe"}},
    {"ExclamationMarksInTheName", L"update!OS!.exe", {L"update.exe", L"updateWindows_NT.exe"}},
    {"ExclamationMarksInTheFolder", L"dl!OS!\\update.exe", {L"dl\\update.exe", L"dlWindows_NT\\update.exe"}},
    {"VariableInTheName", L"update%OS%.exe", {L"updateWindows_NT.exe", L"update.exe"}},
    {"VariableInTheFolder", L"dl %OS%\\update.exe", {L"dl Windows_NT\\update.exe"}},
};

std::wstring Widened(const std::string& text) {
  std::wstring wide(text.size(), L'\0');
  wide.resize(::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                    static_cast<int>(wide.size())));
  return wide;
}

bool WideFileExists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void MakeFoldersFor(const std::wstring& path) {
  for (size_t slash = path.find(L'\\', 3); slash != std::wstring::npos; slash = path.find(L'\\', slash + 1)) {
    ::CreateDirectoryW(path.substr(0, slash).c_str(), nullptr);
  }
}

// With delayed expansion on for the user's command interpreter, as a player may have set it.
class DelayedExpansionOn {
 public:
  DelayedExpansionOn() {
    ::RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key, nullptr);
    const DWORD on = 1;
    ::RegSetValueExA(m_key, "DelayedExpansion", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
  }
  ~DelayedExpansionOn() {
    ::RegDeleteValueA(m_key, "DelayedExpansion");
    ::RegCloseKey(m_key);
  }
  DelayedExpansionOn(const DelayedExpansionOn&) = delete;
  DelayedExpansionOn& operator=(const DelayedExpansionOn&) = delete;

 private:
  static constexpr const char* kKey = "Software\\Microsoft\\Command Processor";
  HKEY m_key = nullptr;
};

class DownloadNameTest : public EndToEndTest, public ::testing::WithParamInterface<DownloadName> {};

TEST_P(DownloadNameTest, TheRunCarriesOutItsOwnPackageAndRemovesExactlyItsExecutable) {
  ASSERT_EQ(::GetACP(), static_cast<UINT>(E2E_CODE_PAGE)) << "the program runs in another locale";
  const DownloadName& download = GetParam();
  // An update whose product names every code page holds, without a question of its own.
  const std::string update = "language_" + std::to_string(E2E_CODE_PAGE);
  ASSERT_NO_FATAL_FAILURE(Install(update));
  ASSERT_TRUE(::DeleteFileA(ExecutablePath().c_str()));
  const std::wstring folder = Widened(DownloadFolder());
  // Each executable is written apart and moved to its name, so that none overwrites another.
  TempFolder staging;
  const std::string staged = staging / "staged.exe";
  // Each decoy is the same update with a question of its own: a run that carried out a decoy's
  // package would ask it.
  ASSERT_TRUE(Executable().SetText(ScriptText::kConfirmation, "DECOY"));
  for (const std::wstring& decoy : download.decoys) {
    MakeFoldersFor(folder + decoy);
    ASSERT_TRUE(Executable().Save(staged));
    ASSERT_TRUE(::MoveFileW(Widened(staged).c_str(), (folder + decoy).c_str()));
  }
  LoadExecutable(update);
  ASSERT_TRUE(Executable().Save(staged));
  const std::wstring executable = folder + download.executable;
  MakeFoldersFor(executable);
  ASSERT_TRUE(::MoveFileW(Widened(staged).c_str(), executable.c_str()));

  DelayedExpansionOn delayedExpansion;
  DriverOptions options;
  options.wideExecutable = executable;
  options.answers = {"OK"};
  options.childrenDone = [executable] { return !WideFileExists(executable); };
  options.childrenWaitMs = kRemovalWaitMs;
  const DriverResult result = RunWith(options, false);

  ASSERT_TRUE(result.exited) << Transcript(result);
  EXPECT_FALSE(result.unexpectedWindow) << Transcript(result);
  for (const std::string& line : DialogLines(result)) EXPECT_EQ(line.find("DECOY"), std::string::npos) << line;
  EXPECT_EQ(TreeDifferences(NewTree(), InstallFolder()), std::vector<std::string>{});
  EXPECT_TRUE(result.childrenDone) << "the self-removal batch did not delete the executable";
  EXPECT_TRUE(result.childrenEnded) << "the batch did not end by itself";
  for (const std::wstring& decoy : download.decoys) EXPECT_TRUE(WideFileExists(folder + decoy)) << download.name;
}

INSTANTIATE_TEST_SUITE_P(Names, DownloadNameTest, ::testing::ValuesIn(kDownloadNames),
                         [](const ::testing::TestParamInfo<DownloadName>& info) { return info.param.name; });

}  // namespace
