#include <gtest/gtest.h>

#include <shlwapi.h>

#include <cstdio>
#include <string>

#include "common/error_codes.h"
#include "common/resource_ids.h"
#include "framework/handles.h"
#include "framework/string_table.h"
#include "script/patch_level_check.h"
#include "script/product_key.h"
#include "script/version_check.h"
#include "tests/script/box_answerer.h"
#include "tests/script/update_run_fixture.h"

namespace {

// Writes a message the way received holds it: 6 and 1 give "6 1".
std::string Post(int wParam, int lParam) { return std::to_string(wParam) + " " + std::to_string(lParam); }

void SetValue(const std::string& keyPath, const char* name, DWORD type, const void* data, DWORD size) {
  CRegKey key;
  ASSERT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, keyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Receive(),
                              nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(::RegSetValueExA(key.Get(), name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
}

void SetText(const std::string& keyPath, const char* name, DWORD type, const std::string& text) {
  // The size of a registry string includes its null: "3" is stored as 2 bytes.
  SetValue(keyPath, name, type, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

// --- Confirmation -----------------------------------------------------------------------------

struct ConfirmationCase {
  int answer;
  Strings posts;
};

void PrintTo(const ConfirmationCase& c, std::ostream* out) { *out << (c.answer == IDYES ? "Yes" : "No"); }

class ConfirmationTest : public UpdateRunTest, public ::testing::WithParamInterface<ConfirmationCase> {};

TEST_P(ConfirmationTest, QuestionIsAskedWithYesAndNoBeforeAnyCheck) {
  script.confirmationQuestion = "Update the game now?";
  BoxAnswerer answerer({GetParam().answer});
  RunScript();
  EXPECT_EQ(received, GetParam().posts);

  const std::string caption = LoadStringById(IDS_CAPTION_CONFIRM);
  // An empty caption would make the comparisons below pass without showing anything.
  ASSERT_FALSE(caption.empty());
  // The box is checked from two sides: the spy has the arguments of the call, the answerer what
  // the window really displayed.
  const std::vector<ShownBox> boxes = spy->Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].owner, nullptr);
  EXPECT_EQ(boxes[0].text, "Update the game now?");
  EXPECT_EQ(boxes[0].caption, caption);
  // Compared as a whole, so an added icon or modality flag would fail too.
  EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_YESNO));
  const std::vector<SeenBox> seen = answerer.Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].text, "Update the game now?");
  EXPECT_EQ(seen[0].caption, caption);
  if (GetParam().answer == IDNO) {
    EXPECT_EQ(spy->RegistryOpens(), 0) << "a check ran after No";
    EXPECT_FALSE(FileExists(ScriptPath()));
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, ConfirmationTest,
                         ::testing::Values(ConfirmationCase{IDYES, {"0 0", "3 0", "5 0"}},
                                           ConfirmationCase{IDNO, {"6 1"}}));

TEST_F(UpdateRunTest, NoQuestionWithoutAConfirmationText) {
  RunScript();
  EXPECT_EQ(received, Passed());
  EXPECT_TRUE(spy->Boxes().empty());
}

// --- Install folder lookup --------------------------------------------------------------------

struct InstallInfoCase {
  const char* name;
  bool installKey;
  // No case has a value without the subkey, because SetText would create Install on its way.
  bool hasValue;
  DWORD type;
  std::string value;
  int code;
};

void PrintTo(const InstallInfoCase& c, std::ostream* out) { *out << c.name; }

class InstallFolderTest : public UpdateRunTest, public ::testing::WithParamInterface<InstallInfoCase> {};

TEST_P(InstallFolderTest, LookUpReadsInstallInfoOrRefusesIt) {
  const InstallInfoCase& c = GetParam();
  registry.RemoveProductKey();
  registry.CreateSubkey("");
  if (c.installKey) registry.CreateSubkey("Install");
  if (c.hasValue) SetText(registry.KeyPath() + "\\Install", "InstallInfo", c.type, c.value);
  worker.m_settings.productKeyName = registry.Name();
  std::string folder = "left from before";
  EXPECT_EQ(LookUpInstallFolder(worker, folder), c.code);
  EXPECT_EQ(folder, c.code == code::kOk ? c.value : "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallFolderTest,
    ::testing::Values(
        InstallInfoCase{"folder", true, true, REG_SZ, "C:\\Games\\Tarvo", code::kOk},
        InstallInfoCase{"trailing backslash", true, true, REG_SZ, "C:\\Games\\Tarvo\\", code::kOk},
        InstallInfoCase{"259 characters", true, true, REG_SZ, "C:\\" + std::string(256, 'f'), code::kOk},
        InstallInfoCase{"260 characters", true, true, REG_SZ, "C:\\" + std::string(257, 'f'), code::kInstallInfo},
        InstallInfoCase{"400 characters", true, true, REG_SZ, "C:\\" + std::string(397, 'f'), code::kInstallInfo},
        InstallInfoCase{"REG_EXPAND_SZ", true, true, REG_EXPAND_SZ, "C:\\Games", code::kInstallInfo},
        InstallInfoCase{"no value", true, false, REG_SZ, "", code::kInstallInfo},
        InstallInfoCase{"no Install subkey", false, false, REG_SZ, "", code::kInstallInfo}));

TEST_F(UpdateRunTest, LookUpWithoutProductKeyGives601) {
  registry.RemoveProductKey();
  worker.m_settings.productKeyName = registry.Name();
  std::string folder = "left from before";
  EXPECT_EQ(LookUpInstallFolder(worker, folder), code::kNoProductKey);
  EXPECT_EQ(folder, "");
}

// A product key with a name of exactly the given length, removed afterwards.
class SizedProductKey {
 public:
  explicit SizedProductKey(size_t length) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "Sized_%lu_", ::GetCurrentProcessId());
    m_name = prefix;
    m_name.resize(length, 'k');
    // In two steps: the ANSI registry functions take no path longer than this one in one call.
    CRegKey product;
    ::RegCreateKeyExA(HKEY_CURRENT_USER, KeyPath().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, product.Receive(),
                      nullptr);
    CRegKey install;
    ::RegCreateKeyExA(product.Get(), "Install", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, install.Receive(), nullptr);
    ::RegSetValueExA(install.Get(), "InstallInfo", 0, REG_SZ, reinterpret_cast<const BYTE*>("C:\\Games"), 9);
  }
  ~SizedProductKey() { ::SHDeleteKeyA(HKEY_CURRENT_USER, KeyPath().c_str()); }
  std::string KeyPath() const { return "Software\\ORBA\\" + m_name; }
  const std::string& Name() const { return m_name; }
  bool Exists() const {
    CRegKey key;
    return ::RegOpenKeyExA(HKEY_CURRENT_USER, KeyPath().c_str(), 0, KEY_READ, key.Receive()) == ERROR_SUCCESS;
  }

 private:
  std::string m_name;
};

TEST_F(UpdateRunTest, ProductKeyPathMustFitItsBuffer) {
  // "Software\ORBA\" is 14 characters: a name of 245 gives a path of 259, the longest that fits.
  SizedProductKey fits(245);
  SizedProductKey tooLong(246);
  ASSERT_TRUE(fits.Exists());
  ASSERT_TRUE(tooLong.Exists()) << "the registry itself holds such a key";
  std::string folder;
  worker.m_settings.productKeyName = fits.Name();
  EXPECT_TRUE(OpenProductKey(worker).IsOpen());
  EXPECT_EQ(LookUpInstallFolder(worker, folder), code::kOk);
  EXPECT_EQ(folder, "C:\\Games");
  worker.m_settings.productKeyName = tooLong.Name();
  EXPECT_FALSE(OpenProductKey(worker).IsOpen());
  EXPECT_EQ(LookUpInstallFolder(worker, folder), code::kNoProductKey);
  worker.m_settings.productKeyName = std::string(2000, 'x');
  EXPECT_EQ(LookUpInstallFolder(worker, folder), code::kNoProductKey);
}

TEST_F(UpdateRunTest, ProductKeyIsOpenedForReadingAndWriting) {
  worker.m_settings.productKeyName = registry.Name();
  CRegKey key = OpenProductKey(worker);
  ASSERT_TRUE(key.IsOpen());
  const DWORD number = 5;
  EXPECT_EQ(::RegSetValueExA(key.Get(), "Probe", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4),
            ERROR_SUCCESS);
  CRegKey created;
  EXPECT_EQ(::RegCreateKeyExA(key.Get(), "Sub", 0, nullptr, 0, KEY_READ, nullptr, created.Receive(), nullptr),
            ERROR_SUCCESS);
}

// --- Version check ----------------------------------------------------------------------------

struct VersionCase {
  const char* variant;  // installed as Tarvo.EXE; "" installs nothing
  Strings posts;
  // Whether the refusal box appears. It is false for the cases that end in 602 as well, since they
  // stop without a box.
  bool refused;
};

void PrintTo(const VersionCase& c, std::ostream* out) { *out << '[' << c.variant << ']'; }

class VersionCheckTest : public UpdateRunTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionCheckTest, OnlyVersionOnePointZeroIsRefused) {
  ::DeleteFileA((install / "Tarvo.EXE").c_str());
  if (*GetParam().variant != '\0') {
    ASSERT_TRUE(InstallFakeProduct(GetParam().variant, install.Path()));
  }
  // No answers are given: the box has no No button, so the answerer falls back to OK, as checked
  // at the end.
  BoxAnswerer answerer;
  RunScript();
  EXPECT_EQ(received, GetParam().posts);
  const std::vector<ShownBox> boxes = spy->Boxes();
  if (!GetParam().refused) {
    EXPECT_TRUE(boxes.empty());
    return;
  }
  const std::string refusal = LoadStringById(IDS_VERSION_REFUSAL);
  ASSERT_FALSE(refusal.empty());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].owner, nullptr);
  EXPECT_EQ(boxes[0].text, refusal);
  // Given a null caption, Windows puts up a title of its own, which is why the caption the
  // answerer saw is not compared.
  EXPECT_TRUE(boxes[0].nullCaption);
  // With no owner window, MB_TASKMODAL is what disables the thread's other top-level windows while
  // the box is open.
  EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_OK | MB_TASKMODAL));
  const std::vector<SeenBox> seen = answerer.Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].text, refusal);
  EXPECT_EQ(seen[0].pressed, IDOK);
}

INSTANTIATE_TEST_SUITE_P(Cases, VersionCheckTest,
                         ::testing::Values(VersionCase{"1.0.0.5", {"6 1"}, true},
                                           VersionCase{"1.1.0.0", {"0 0", "3 0", "5 0"}, false},
                                           VersionCase{"0.9.0.0", {"0 0", "3 0", "5 0"}, false},
                                           VersionCase{"2.0.0.0", {"0 0", "3 0", "5 0"}, false},
                                           VersionCase{"plain", {"6 602", "6 1"}, false},
                                           VersionCase{"", {"6 602", "6 1"}, false}));

// The first thing missing on the way from the product key through Install to InstallInfo.
enum class InstallState { kNoProductKey, kNoInstallSubkey, kNoInstallInfo };

struct InstallStateCase {
  const char* name;
  InstallState state;
  Strings posts;
};

void PrintTo(const InstallStateCase& c, std::ostream* out) { *out << c.name; }

class VersionCheckInstallTest : public UpdateRunTest, public ::testing::WithParamInterface<InstallStateCase> {};

TEST_P(VersionCheckInstallTest, UnreadableInstallInformationIsPostedByTheCheckThenCancelledByTheDriver) {
  registry.RemoveProductKey();
  // Each state builds one level more than the one before it; the last has both keys and lacks just
  // the value.
  if (GetParam().state != InstallState::kNoProductKey) registry.CreateSubkey("");
  if (GetParam().state == InstallState::kNoInstallInfo) registry.CreateSubkey("Install");
  RunScript();
  EXPECT_EQ(received, GetParam().posts);
}

// Only the missing product key gives 601. The other two states share 602, and "6 1" follows in all
// three.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionCheckInstallTest,
    ::testing::Values(InstallStateCase{"no product key", InstallState::kNoProductKey, {"6 601", "6 1"}},
                      InstallStateCase{"no Install subkey", InstallState::kNoInstallSubkey, {"6 602", "6 1"}},
                      InstallStateCase{"no InstallInfo", InstallState::kNoInstallInfo, {"6 602", "6 1"}}));

TEST(VersionPathTest, ExecutableIsFoundWithAndWithoutATrailingBackslash) {
  TempFolder install;
  ASSERT_TRUE(InstallFakeProduct("1.1.0.0", install.Path()));
  const std::string withBackslash = install.Path();
  const std::string withoutBackslash = withBackslash.substr(0, withBackslash.size() - 1);
  for (const std::string& folder : {withBackslash, withoutBackslash}) {
    ProductRegistry registry("VersionPath");
    registry.SetInstallFolder(folder);
    CRunContext run;
    CUpdateWorker worker{run, nullptr};
    worker.m_settings.productKeyName = registry.Name();
    SystemCallSpy spy;
    EXPECT_TRUE(CheckProductVersion(worker)) << folder;
    EXPECT_EQ(spy.VersionPaths(), Strings{withBackslash + "Tarvo.EXE"}) << folder;
  }
}

// --- Patch level ------------------------------------------------------------------------------

enum class Stored { kNothing, kNoValue, kDword, kText, kBinary, kShortDword };

struct PatchLevelCase {
  const char* name;
  Stored stored;
  // Kept apart from scriptSlot, so that a level can be stored under one number and looked for
  // under another.
  int storedSlot;
  DWORD storedLevel;
  int scriptSlot;
  DWORD required;
  int code;
};

void PrintTo(const PatchLevelCase& c, std::ostream* out) { *out << c.name; }

class PatchLevelTest : public UpdateRunTest, public ::testing::WithParamInterface<PatchLevelCase> {};

TEST_P(PatchLevelTest, StoredLevelMustBeTheRequiredOne) {
  const PatchLevelCase& c = GetParam();
  char slot[16];
  std::snprintf(slot, sizeof slot, "%d", c.storedSlot);
  const std::string levels = registry.KeyPath() + "\\PL";
  switch (c.stored) {
    case Stored::kNothing:
      ::RegDeleteKeyA(HKEY_CURRENT_USER, levels.c_str());
      break;
    case Stored::kNoValue:
      registry.CreateSubkey("PL");
      break;
    case Stored::kDword:
      registry.SetPatchLevel(c.storedSlot, c.storedLevel);
      break;
    case Stored::kText:
      SetText(levels, slot, REG_SZ, std::to_string(c.storedLevel));
      break;
    case Stored::kBinary:
      SetValue(levels, slot, REG_BINARY, &c.storedLevel, sizeof c.storedLevel);
      break;
    case Stored::kShortDword:
      SetValue(levels, slot, REG_DWORD, &c.storedLevel, 2);
      break;
  }
  worker.m_settings.productKeyName = registry.Name();
  worker.m_settings.patchLevelSlot = c.scriptSlot;
  worker.m_settings.requiredPatchLevel = c.required;
  SystemCallSpy watch;
  EXPECT_EQ(CheckPatchLevel(worker), c.code);
  if (c.required == 0) {
    EXPECT_EQ(watch.RegistryOpens(), 0) << "the registry was read for level 0";
  }
}

// A required level of 0 passes whatever is stored, be it nothing or 9. kPatchLevel is kept for a
// sound value that differs, such as 3 against 4; a missing or malformed value gives kInstallInfo,
// even when another slot holds the right level. 0xFFFFFFFF is a level like the others and not a
// mark for failure.
INSTANTIATE_TEST_SUITE_P(
    Cases, PatchLevelTest,
    ::testing::Values(PatchLevelCase{"required 0 without PL", Stored::kNothing, 0, 0, 0, 0, code::kOk},
                      PatchLevelCase{"required 0 with another level", Stored::kDword, 0, 9, 0, 0, code::kOk},
                      PatchLevelCase{"stored 3 required 3", Stored::kDword, 3, 3, 3, 3, code::kOk},
                      PatchLevelCase{"stored 3 required 4", Stored::kDword, 3, 3, 3, 4, code::kPatchLevel},
                      PatchLevelCase{"stored 3 as REG_SZ", Stored::kText, 3, 3, 3, 3, code::kInstallInfo},
                      PatchLevelCase{"stored as REG_BINARY", Stored::kBinary, 3, 3, 3, 3, code::kInstallInfo},
                      PatchLevelCase{"REG_DWORD of two bytes", Stored::kShortDword, 3, 3, 3, 3, code::kInstallInfo},
                      PatchLevelCase{"negative slot", Stored::kDword, -2, 7, -2, 7, code::kOk},
                      PatchLevelCase{"another slot", Stored::kDword, 5, 7, 6, 7, code::kInstallInfo},
                      PatchLevelCase{"PL without the value", Stored::kNoValue, 3, 0, 3, 3, code::kInstallInfo},
                      PatchLevelCase{"no PL subkey", Stored::kNothing, 3, 0, 3, 3, code::kInstallInfo},
                      PatchLevelCase{"largest level", Stored::kDword, 1, 0xFFFFFFFF, 1, 0xFFFFFFFF, code::kOk}));

TEST_F(UpdateRunTest, PatchLevelWithoutProductKeyGives601) {
  registry.RemoveProductKey();
  worker.m_settings.productKeyName = registry.Name();
  worker.m_settings.requiredPatchLevel = 3;
  EXPECT_EQ(CheckPatchLevel(worker), code::kNoProductKey);
}

// --- Order of the checks ----------------------------------------------------------------------

TEST_F(UpdateRunTest, RefusedVersionStopsBeforeThePatchLevelCheck) {
  // Both the version and the patch level are wrong here, so the code that is posted tells which
  // check came first.
  ASSERT_TRUE(InstallFakeProduct("1.0.0.5", install.Path()));
  script.requiredPatchLevel = 4;  // no level is stored: the check would give 602
  BoxAnswerer answerer;
  RunScript();
  EXPECT_EQ(received, Strings{Post(6, code::kCancelled)});
}

TEST_F(UpdateRunTest, WrongPatchLevelStopsBeforeTheRunningProductCheck) {
  registry.SetPatchLevel(1, 2);
  script.patchLevelSlot = 1;
  script.requiredPatchLevel = 3;
  // The registry name in it keeps the mutex apart from those of other tests.
  script.mutexList = "HeldWhileTheProductRuns_" + registry.Name();
  // Held until the test ends, so the running-product check would have found it if it had been
  // reached.
  CHandle held(::CreateMutexA(nullptr, TRUE, script.mutexList.c_str()));
  RunScript();
  EXPECT_EQ(received, Strings{Post(6, code::kPatchLevel)});
  // No mutex was even looked for, which shows the later check did not run, rather than that it ran
  // and was overruled.
  EXPECT_TRUE(spy->OpenedMutexNames().empty());
}

TEST_F(UpdateRunTest, ChecksPassingLeadToTheFileRecordCountHandshake) {
  registry.SetPatchLevel(2, 6);
  script.patchLevelSlot = 2;
  script.requiredPatchLevel = 6;
  // No mutex of this name is created, so the product counts as not running.
  script.mutexList = "NotRunning_" + registry.Name();
  RunScript();
  EXPECT_EQ(received, Passed());
  // Shows that the last check really took place: a run that skipped it would post the same
  // messages.
  EXPECT_EQ(spy->OpenedMutexNames(), Strings{script.mutexList});
}

}  // namespace
