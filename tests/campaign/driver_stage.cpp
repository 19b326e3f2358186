// The update driver, with its checks and its file and registry steps, fed with damaged update
// scripts against an installed product: a run as the update dialog would see it.
#include <windows.h>
#include <shlwapi.h>

#include <cstring>

#include "app/error_codes.h"
#include "app/updater_app.h"
#include "app/worker.h"
#include "script/script_format.h"
#include "script/update_worker.h"
#include "tests/campaign/folder_state.h"
#include "tests/campaign/job_run.h"
#include "tests/campaign/layouts.h"
#include "tests/campaign/message_window.h"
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
constexpr int kNoFinalMessage = -1;
constexpr int32_t kSlot = 0;
constexpr DWORD kStoredLevel = 3;
// Shift-JIS for a character whose second byte is a backslash: names must be walked multi-byte aware.
constexpr char kDoubleByteFolder[] = "\x95\x5C";

const Bytes& GameOld() {
  static const Bytes bytes = PatternBytes(5000, 11);
  return bytes;
}

Bytes GameNew() {
  Bytes fresh(GameOld().begin() + 2000, GameOld().end());
  const Bytes tail = PatternBytes(100, 12);
  fresh.insert(fresh.end(), tail.begin(), tail.end());
  return fresh;
}

Bytes GameDifference() {
  DiffBuilder builder("game.dat", GameOld(), GameNew());
  builder.Copy(2000, 3000).Literal(PatternBytes(100, 12)).End();
  return builder.Build();
}

Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

bool IsHandshake(WPARAM wParam, LPARAM lParam) {
  return wParam == 0 || wParam == 1 || wParam == 3 || wParam == 4 || (wParam == 2 && lParam == 100);
}

bool IsDriverCode(int code) {
  return code == code::kCancelled || (code >= 200 && code <= 209) || (code >= 300 && code <= 310) ||
         (code >= 400 && code <= 420 && code != 408) || (code >= 500 && code <= 510) ||
         (code >= 600 && code <= 603) || code == code::kDiskSpace;
}

class DriverStage : public CampaignStage {
 public:
  bool Prepare(const CaseContext& context) override {
    const CaseContext& folders = context;
    m_folders = context;
    m_keyName = context.productKeyName;
    m_keyPath = "Software\\ORBA\\" + m_keyName;
    if (!InstallFakeProduct("1.1.0.0", folders.install)) return false;
    WriteFileBytes(folders.install + "game.dat", GameOld());
    WriteFileText(folders.install + "replace.txt", "before");
    WriteFileText(folders.install + "old.txt", "to be deleted");
    m_install.Take(folders.install);
    m_window.SetCallback(&DriverStage::OnMessage, this);
    return m_window.Create();
  }

  std::vector<Sample> MakeSamples() override {
    std::vector<Sample> samples;
    {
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
      script.patchLevelSlot = -7;
      script.requiredPatchLevel = 0;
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
    if (m_registryChanged) ResetRegistry();
    EmptyFolder(m_folders.work);
    CUpdaterApp& app = GetUpdaterApp();
    app.m_workFolder = m_folders.work;
    app.m_followUpCommand.clear();
    app.m_selfRemoval = 1;
    WriteFileBytes(m_folders.work + kScriptName, variant.bytes);
    m_window.Pump();
    m_window.Clear();
  }

  int Feed(const Variant&) override {
    CUpdateWorker worker;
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
    if (code != code::kDiffReplaceTarget && code != code::kDiffMoveStaged) {
      for (const std::string& entry : ListTree(m_folders.install)) {
        if (entry == kResultName || (entry.size() > sizeof kResultName &&
                                     entry.compare(entry.size() - sizeof kResultName, std::string::npos,
                                                   std::string("\\") + kResultName) == 0)) {
          verdict.Fail(verdict.temporaryLeft, codeText + " left a staged result file: " + entry);
        }
      }
    }
    if (code == code::kOk) CheckPatchLevel(variant, verdict);
  }

 private:
  ScriptBuilder BaseScript() const {
    ScriptBuilder script;
    script.productKeyName = m_keyName;
    script.patchLevelSlot = kSlot;
    script.requiredPatchLevel = kStoredLevel;
    script.newPatchLevel = kStoredLevel + 1;
    return script;
  }

  void ResetRegistry() {
    m_registryChanged = false;
    ::SHDeleteKeyA(HKEY_CURRENT_USER, m_keyPath.c_str());
    SetValue("Install", "InstallInfo", REG_SZ, m_folders.install.c_str(),
             static_cast<DWORD>(m_folders.install.size() + 1));
    const DWORD level = kStoredLevel;
    SetValue("PL", "0", REG_DWORD, &level, sizeof level);
    SetValue("Settings", "Old", REG_SZ, "x", 2);
  }

  void SetValue(const std::string& subkey, const char* name, DWORD type, const void* data, DWORD size) const {
    HKEY key = nullptr;
    if (::RegCreateKeyExA(HKEY_CURRENT_USER, (m_keyPath + "\\" + subkey).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                          nullptr, &key, nullptr) != ERROR_SUCCESS) {
      return;
    }
    ::RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size);
    ::RegCloseKey(key);
  }

  static void OnMessage(void* context, WPARAM wParam, LPARAM lParam) {
    auto* self = static_cast<DriverStage*>(context);
    if (self->m_worker != nullptr && IsHandshake(wParam, lParam)) self->m_worker->GoAhead();
  }

  // The code of the run's final message: (5, 0) is 0, (6, code) is code.
  int FinalCode() const {
    if (m_window.Count() == 0) return kNoFinalMessage;
    const PostedMessage& last = m_window.At(m_window.Count() - 1);
    if (last.wParam == 5 && last.lParam == 0) return code::kOk;
    if (last.wParam == 6) return static_cast<int>(last.lParam);
    return kNoFinalMessage;
  }

  // One final message at the end; before it at most the version check's own code, followed by
  // (6, 1); the stages in their order.
  void CheckMessages(Verdict& verdict) {
    if (m_window.Overflowed()) verdict.Fail(verdict.wrongOutcome, "more messages than the table holds");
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
          const bool versionCheckCode = posted.lParam == code::kNoMemory || posted.lParam == code::kNoProductKey ||
                                        posted.lParam == code::kInstallInfo;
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

  // After a run that succeeded with our product key, the new patch level is recorded.
  void CheckPatchLevel(const Variant& variant, Verdict& verdict) const {
    script::Header header = {};
    if (variant.bytes.size() < sizeof header) return;
    std::memcpy(&header, variant.bytes.data(), sizeof header);
    const size_t nameEnd = sizeof header + header.productKeyNameLength;
    if (nameEnd > variant.bytes.size()) return;
    const std::string name(variant.bytes.begin() + sizeof header, variant.bytes.begin() + nameEnd);
    if (lstrcmpiA(name.c_str(), m_keyName.c_str()) != 0) return;
    char slot[16];
    wsprintfA(slot, "%d", header.patchLevelSlot);
    DWORD level = 0;
    DWORD size = sizeof level;
    DWORD type = 0;
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_CURRENT_USER, (m_keyPath + "\\PL").c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
      ::RegQueryValueExA(key, slot, nullptr, &type, reinterpret_cast<BYTE*>(&level), &size);
      ::RegCloseKey(key);
    }
    if (type != REG_DWORD || level != header.newPatchLevel) {
      verdict.Fail(verdict.wrongOutcome, "success, but the new patch level is not recorded");
    }
  }

  CaseContext m_folders;
  bool m_registryChanged = true;
  std::string m_keyName;
  std::string m_keyPath;
  FolderSnapshot m_install;
  MessageWindow m_window{kMsgUpdate};
  CUpdateWorker* m_worker = nullptr;
};

}  // namespace

std::unique_ptr<CampaignStage> MakeDriverStage() { return std::make_unique<DriverStage>(); }
