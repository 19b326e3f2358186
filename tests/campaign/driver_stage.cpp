// The update driver, with its checks and its file and registry steps, fed with damaged update
// scripts against an installed product: a run as the update dialog would see it.
#include <windows.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstring>

#include "common/error_codes.h"
#include "common/file_replacement.h"
#include "common/worker_protocol.h"
#include "diff/patcher.h"
#include "script/script_format.h"
#include "script/update_worker.h"
#include "tests/campaign/folder_state.h"
#include "tests/campaign/job_run.h"
#include "tests/campaign/layouts.h"
#include "tests/campaign/message_window.h"
#include "tests/campaign/product_keys.h"
#include "tests/campaign/stage.h"
#include "tests/campaign/stages.h"
#include "tests/fixtures/fake_product.h"
#include "tests/support/diff_builder.h"
#include "tests/support/script_builder.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr char kScriptName[] = "orbapatch.dat";
constexpr char kDataName[] = "orbatmp.dat";
constexpr char kResultName[] = "orbatmp.bin";
// Stands for a run whose last message is neither (5, 0) nor (6, code). Check reports it as a wrong
// outcome and not as a wrong code.
constexpr int kNoFinalMessage = -1;
constexpr int32_t kSlot = 0;
// The patch level that ResetRegistry records and that BaseScript requires. The two must agree, or
// undamaged scripts would ask for a level the product does not have.
constexpr DWORD kStoredLevel = 3;
// Shift-JIS for a character whose second byte is a backslash: names must be walked multi-byte aware.
constexpr char kDoubleByteFolder[] = "\x95\x5C";

// Prepare writes these bytes as game.dat and GameDifference is built from them, so both must come
// from the same place.
const Bytes& GameOld() {
  static const Bytes bytes = PatternBytes(5000, 11);
  return bytes;
}

Bytes GameNew() {
  // Drops the first 2000 of the 5000 old bytes and appends 100 new ones, which gives 3000 + 100 =
  // 3100 bytes.
  Bytes fresh(GameOld().begin() + 2000, GameOld().end());
  const Bytes tail = PatternBytes(100, 12);
  fresh.insert(fresh.end(), tail.begin(), tail.end());
  return fresh;
}

Bytes GameDifference() {
  DiffBuilder builder("game.dat", GameOld(), GameNew());
  // These steps have to rebuild exactly what GameNew returns: the old bytes from 2000 to the end,
  // then the 100 bytes of seed 12. A change to one function needs the same change in the other.
  builder.Copy(2000, 3000).Literal(PatternBytes(100, 12)).End();
  return builder.Build();
}

Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Whether the tree entry (a relative path) is a file of that name, in any folder.
bool IsHandshake(WPARAM wParam, LPARAM lParam) {
  return wParam == 0 || wParam == 1 || wParam == 3 || wParam == 4 || (wParam == 2 && lParam == 100);
}

bool IsDriverCode(int code) {
  return code == code::kCancelled || (code >= 200 && code <= 209) || (code >= 300 && code <= 310) ||
         (code >= 400 && code <= 420 && code != 408) || (code >= 500 && code <= 510) || (code >= 600 && code <= 603) ||
         code == code::kDiskSpace;
}

class DriverStage : public CampaignStage {
 public:
  bool Prepare(const CaseContext& context) override {
    const CaseContext& folders = context;
    m_folders = context;
    m_keyName = context.productKeyName;
    m_keyPath = "Software\\ORBA\\" + m_keyName;
    m_neighbourKeyName = NeighbourKeyName(m_keyName);
    m_neighbourKeyPath = "Software\\ORBA\\" + m_neighbourKeyName;
    // The neighbour is a second complete product. It lets Check notice a script that changes a
    // product other than the one it names.
    if (!InstallFakeProduct("1.1.0.0", folders.install) || !InstallFakeProduct("1.1.0.0", folders.neighbour)) {
      return false;
    }
    m_neighbourInstall.Take(folders.neighbour);
    WriteFileBytes(folders.install + "game.dat", GameOld());
    WriteFileText(folders.install + "replace.txt", "before");
    WriteFileText(folders.install + "old.txt", "to be deleted");
    // Taken after the three files are written, because Arrange restores the folder from this
    // snapshot and the scripts patch, replace and delete just these files. The registry is not set
    // up here: m_registryChanged starts as true, so the first Arrange does it.
    m_install.Take(folders.install);
    m_window.SetCallback(&DriverStage::OnMessage, this);
    return m_window.Create();
  }

  std::vector<Sample> MakeSamples() override {
    std::vector<Sample> samples;
    {
      // The widest sample: it writes, replaces, deletes and patches a file and also sets and
      // deletes registry values. Its file names match what Prepare put into the install folder, so
      // the undamaged script finds its targets.
      ScriptBuilder script = BaseScript();
      script.followUpProgram = "Tarvo.EXE";
      script.completionMessage = "The update is complete.";
      script.errorNote = "Please reinstall.";
      script.AddFile(script::kOpWrite, "data\\new.bin", PatternBytes(200, 13), 127262304000000000)
          .AddFile(script::kOpReplace, "replace.txt", TextBytes("after"))
          .AddFile(script::kOpDelete, "old.txt")
          .AddFile(script::kOpPatch, "game.dat", GameDifference())
          .SetString("Settings", "Name", "value")
          .SetNumber("Settings", "Count", 7)
          .DeleteValue("Settings", "Old");
      samples.push_back(DescribeScript("every-record", script.Build()));
    }
    {
      ScriptBuilder script = BaseScript();
      script.mutexList = "CampaignNoSuchMutex";
      script.confirmationQuestion = "Update now?";
      script.AddFile(script::kOpWrite, std::string(kDoubleByteFolder) + "\\file.txt", TextBytes("double-byte"))
          .SetString("", "", "default value");
      samples.push_back(DescribeScript("question-and-double-byte-name", script.Build()));
    }
    {
      ScriptBuilder script = BaseScript();
      script.flags = 0;
      script.AddFile(script::kOpWrite, "a\\b\\c.txt", TextBytes("deep"))
          .AddFile(script::kOpWrite, "empty.txt", {})
          .AddFile(script::kOpDelete | script::kOpPatch, "missing.txt")
          .SetNumber("A\\B", "N", 1, script::kOpPatch);
      samples.push_back(DescribeScript("folders-and-empty-data", script.Build()));
      // The same script for the product whose key name is one bit away from ours (as variant 2827
      // of seed 31337 once reached another part's product): it changes that product, never ours.
      script.productKeyName = m_neighbourKeyName;
      samples.push_back(DescribeScript("folders-and-empty-data-of-the-neighbour", script.Build()));
    }
    {
      // Names one damaged byte away from a device name ("con", "aux", "nul").
      ScriptBuilder script = BaseScript();
      script.AddFile(script::kOpWrite, "config.ini", TextBytes("[game]"))
          .AddFile(script::kOpWrite, "auxdata\\nullable.pak", TextBytes("aux"))
          .AddFile(script::kOpReplace, "replace.txt", TextBytes("replaced"))
          .SetString("Config", "Path", "config.ini");
      samples.push_back(DescribeScript("near-device-names", script.Build()));
    }
    {
      ScriptBuilder script = BaseScript();
      // A negative slot becomes the value name "-7" in CheckPatchLevel. The required level 0 also
      // differs from the recorded 3, unlike in the other samples.
      script.patchLevelSlot = -7;
      script.requiredPatchLevel = 0;
      // ResetRegistry writes Settings\Old once, so the second of the two deletions below asks for
      // a value that the first was to remove.
      script.SetString("Settings\\Deep\\Deeper", "Text", "a longer text value for the registry")
          .SetNumber("", "Top", 0xFFFFFFFF)
          .AddRegistryRecord(script::kOpWrite, "Settings", "Odd", 3, 0, "")
          .DeleteValue("Settings", "Old")
          .DeleteValue("Settings", "Old");
      samples.push_back(DescribeScript("registry-only", script.Build()));
    }
    return samples;
  }

  void Arrange(const Variant& variant) override {
    // Only what the last variant may have changed is put back: files it wrote below the install
    // folder, registry values once it reached the registry step.
    if (m_folders.InstallChanged()) m_install.Restore(m_folders.install);
    if (m_folders.NeighbourChanged()) m_neighbourInstall.Restore(m_folders.neighbour);
    if (m_registryChanged) ResetRegistry();
    EmptyFolder(m_folders.work);
    m_run = CRunContext{};
    m_run.m_workFolder = m_folders.work;
    WriteFileBytes(m_folders.work + kScriptName, variant.bytes);
    m_window.Pump();
    m_window.Clear();
  }

  int Feed(const Variant&) override {
    CUpdateWorker worker{m_run, &ApplyDifference};
    m_worker = &worker;
    worker.SetTarget(m_window.Handle(), kMsgUpdate);
    const bool ran = RunJobToEnd(worker, m_window, 5, 6);
    m_worker = nullptr;
    if (!ran) return kNoFinalMessage;
    return FinalCode();
  }

  void Check(const Variant& variant, int code, Verdict& verdict) override {
    const std::string codeText = "code " + std::to_string(code);
    if (code == kNoFinalMessage) {
      verdict.Fail(verdict.wrongOutcome, "the driver ended without (5, 0) or (6, code)");
    } else if (code != code::kOk && !IsDriverCode(code)) {
      verdict.Fail(verdict.wrongCode, codeText + " is not one of the driver's");
    }
    CheckMessages(verdict);
    if (FileExists(m_folders.work + kScriptName)) verdict.Fail(verdict.temporaryLeft, codeText + " left the script");
    if (FileExists(m_folders.work + kDataName) && code != code::kFileReadData && code != code::kFileWriteTemp) {
      verdict.Fail(verdict.temporaryLeft, codeText + " left the temporary data file");
    }
    if (FileExists(m_folders.work + kResultName)) {
      verdict.Fail(verdict.temporaryLeft, codeText + " left the temporary result file");
    }
    const bool patcherMayLeaveResult = code == code::kDiffReplaceTarget || code == code::kDiffMoveStaged;
    for (const std::string& entry : ListTree(m_folders.install)) {
      if (!patcherMayLeaveResult && IsStagingName(entry.substr(entry.rfind('\\') + 1))) {
        verdict.Fail(verdict.temporaryLeft, codeText + " left a staged new form: " + entry);
      }
    }
    CheckOnlyTheNamedProductChanged(variant, verdict);
    if (code == code::kOk) CheckPatchLevel(variant, verdict);
  }

 private:
  ScriptBuilder BaseScript() const {
    ScriptBuilder script;
    script.productKeyName = m_keyName;
    script.patchLevelSlot = kSlot;
    // The new level is one above the recorded one, 4 against 3. If they were equal,
    // CheckPatchLevel could not tell a recorded level from the old one.
    script.requiredPatchLevel = kStoredLevel;
    script.newPatchLevel = kStoredLevel + 1;
    return script;
  }

  // Both products as Prepare installed them.
  void ResetRegistry() {
    m_registryChanged = false;
    for (const auto& [keyPath, install] :
         {std::pair<const std::string&, const std::string&>{m_keyPath, m_folders.install},
          {m_neighbourKeyPath, m_folders.neighbour}}) {
      ::SHDeleteKeyA(HKEY_CURRENT_USER, keyPath.c_str());
      SetValue(keyPath, "Install", "InstallInfo", REG_SZ, install.c_str(), static_cast<DWORD>(install.size() + 1));
      const DWORD level = kStoredLevel;
      SetValue(keyPath, "PL", "0", REG_DWORD, &level, sizeof level);
      SetValue(keyPath, "Settings", "Old", REG_SZ, "x", 2);
    }
  }

  static void SetValue(const std::string& keyPath, const std::string& subkey, const char* name, DWORD type,
                       const void* data, DWORD size) {
    HKEY key = nullptr;
    if (::RegCreateKeyExA(HKEY_CURRENT_USER, (keyPath + "\\" + subkey).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                          &key, nullptr) != ERROR_SUCCESS) {
      return;
    }
    ::RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size);
    ::RegCloseKey(key);
  }

  static void OnMessage(void* context, WPARAM wParam, LPARAM lParam) {
    auto* self = static_cast<DriverStage*>(context);
    // m_worker is set only while Feed runs the job, so messages delivered at other times get no
    // answer.
    if (self->m_worker != nullptr && IsHandshake(wParam, lParam)) self->m_worker->GoAhead();
  }

  // The code of the run's final message: (5, 0) is 0, (6, code) is code.
  int FinalCode() const {
    // With an empty table, Count() - 1 would not be a valid index.
    if (m_window.Count() == 0) return kNoFinalMessage;
    const PostedMessage& last = m_window.At(m_window.Count() - 1);
    // A 5 with some other lParam falls through to kNoFinalMessage.
    if (last.wParam == 5 && last.lParam == 0) return code::kOk;
    if (last.wParam == 6) return static_cast<int>(last.lParam);
    return kNoFinalMessage;
  }

  // One final message at the end; before it at most the version check's own code, followed by
  // (6, 1); the stages in their order.
  void CheckMessages(Verdict& verdict) {
    if (m_window.Overflowed()) verdict.Fail(verdict.wrongOutcome, "more messages than the table holds");
    // A full run goes 0, then 1 and 2 repeatedly, then 3, 4 and 5, which moves the stage from 0 to
    // 3. Messages 0, 3 and 4 set the stage even when they are out of order, so the ones after them
    // are judged from there.
    int stage = 0;  // 0 checks, 1 files, 2 registry announced, 3 registry records
    for (size_t i = 0; i < m_window.Count(); ++i) {
      const PostedMessage& posted = m_window.At(i);
      const bool last = i + 1 == m_window.Count();
      const std::string text = "(" + std::to_string(posted.wParam) + ", " + std::to_string(posted.lParam) + ")";
      switch (posted.wParam) {
        case 0:
          if (stage != 0) verdict.Fail(verdict.wrongOutcome, text + " out of order");
          stage = 1;
          break;
        case 1:
        case 2:
          if (stage != 1) verdict.Fail(verdict.wrongOutcome, text + " outside the file step");
          break;
        case 3:
          if (stage != 1) verdict.Fail(verdict.wrongOutcome, text + " out of order");
          stage = 2;
          // Set as soon as the registry step is announced, before it is known whether a record was
          // changed. Arrange then restores the keys in either case.
          m_registryChanged = true;
          break;
        case 4:
          if (stage != 2) verdict.Fail(verdict.wrongOutcome, text + " out of order");
          stage = 3;
          break;
        case 5:
          if (!last) verdict.Fail(verdict.wrongOutcome, text + " is not the last message");
          break;
        case 6: {
          // The exception covers a run such as (6, kNoProductKey), (6, kCancelled). For the first
          // message i is 0 and the count is 2, so i + 2 matches; the second is the last message
          // and passes by itself.
          const bool versionCheckCode = posted.lParam == code::kNoMemory || posted.lParam == code::kNoProductKey ||
                                        posted.lParam == code::kInstallInfo;
          // The count is compared first, so At(i + 1) is not reached unless there is a next
          // message. Stage 0 means that the file step had not begun.
          const bool followedByCancel = i + 2 == m_window.Count() && m_window.At(i + 1).wParam == 6 &&
                                        m_window.At(i + 1).lParam == code::kCancelled && stage == 0;
          if (!last && !(versionCheckCode && followedByCancel)) {
            verdict.Fail(verdict.wrongOutcome, text + " is followed by more messages");
          }
          break;
        }
        default:
          verdict.Fail(verdict.wrongOutcome, text + " is not a driver message");
      }
    }
  }

  // The product key name that the variant's script carries, as the updater reads it.
  static std::string NamedProductKey(const Variant& variant) {
    script::Header header = {};
    if (variant.bytes.size() < sizeof header) return "";
    std::memcpy(&header, variant.bytes.data(), sizeof header);
    const size_t nameEnd = std::min(variant.bytes.size(), sizeof header + header.productKeyNameLength);
    // c_str() ends the name at its first null, even where the length field covers more: the bytes
    // "ABC", null, "D" give "ABC".
    return std::string(variant.bytes.begin() + sizeof header, variant.bytes.begin() + nameEnd).c_str();
  }

  // A script changes files of the product it names only.
  void CheckOnlyTheNamedProductChanged(const Variant& variant, Verdict& verdict) const {
    const std::string named = NamedProductKey(variant);
    // lstrcmpiA ignores case, as the registry does for key names. One damaged bit that turns "a"
    // (0x61) into "A" (0x41) still names the same product.
    if (m_folders.InstallChanged() && lstrcmpiA(named.c_str(), m_keyName.c_str()) != 0) {
      verdict.Fail(verdict.wrongOutcome, "changed the product that the script does not name");
    }
    if (m_folders.NeighbourChanged() && lstrcmpiA(named.c_str(), m_neighbourKeyName.c_str()) != 0) {
      verdict.Fail(verdict.wrongOutcome, "changed the neighbour product that the script does not name");
    }
  }

  // After a run that succeeded with one of the case's product keys, its new patch level is recorded.
  void CheckPatchLevel(const Variant& variant, Verdict& verdict) const {
    const std::string named = NamedProductKey(variant);
    const std::string* keyPath = lstrcmpiA(named.c_str(), m_keyName.c_str()) == 0            ? &m_keyPath
                                 : lstrcmpiA(named.c_str(), m_neighbourKeyName.c_str()) == 0 ? &m_neighbourKeyPath
                                                                                             : nullptr;
    if (keyPath == nullptr) return;
    script::Header header = {};
    std::memcpy(&header, variant.bytes.data(), sizeof header);
    char slot[16];
    wsprintfA(slot, "%d", header.patchLevelSlot);
    DWORD level = 0;
    DWORD size = sizeof level;
    DWORD type = 0;
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_CURRENT_USER, (*keyPath + "\\PL").c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
      ::RegQueryValueExA(key, slot, nullptr, &type, reinterpret_cast<BYTE*>(&level), &size);
      ::RegCloseKey(key);
    }
    if (type != REG_DWORD || level != header.newPatchLevel) {
      verdict.Fail(verdict.wrongOutcome, "success, but the new patch level is not recorded");
    }
  }

  CaseContext m_folders;
  CRunContext m_run;
  // True at the start so that the first Arrange creates the registry keys of both products.
  bool m_registryChanged = true;
  std::string m_keyName;
  std::string m_keyPath;
  std::string m_neighbourKeyName;
  std::string m_neighbourKeyPath;
  FolderSnapshot m_install;
  FolderSnapshot m_neighbourInstall;
  MessageWindow m_window{kMsgUpdate};
  // Points to Feed's local worker while the job runs and is null otherwise.
  CUpdateWorker* m_worker = nullptr;
};

}  // namespace

std::unique_ptr<CampaignStage> MakeDriverStage() { return std::make_unique<DriverStage>(); }
