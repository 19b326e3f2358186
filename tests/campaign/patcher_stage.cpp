// The difference patcher fed with damaged difference files against an installed target.
#include <windows.h>

#include <cstring>

#include "common/error_codes.h"
#include "diff/diff_format.h"
#include "diff/patcher.h"
#include "tests/campaign/folder_state.h"
#include "tests/campaign/layouts.h"
#include "tests/campaign/message_window.h"
#include "tests/campaign/stage.h"
#include "tests/campaign/stages.h"
#include "tests/support/diff_builder.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr char kDifferenceName[] = "orbatmp.dat";
constexpr char kResultName[] = "orbatmp.bin";
// The window records this number and Feed passes the same one to the patcher; if they differed, no
// progress would be seen.
constexpr UINT kProgressMessage = 0xA100;

struct PatchCase {
  std::string name;
  std::string targetName;  // the installed file
  ByteVector target;       // its contents before the patch
  ByteVector difference;
};

// The terminating zero is not copied: "tiny" gives four bytes.
ByteVector Text(const char* text) { return ByteVector(text, text + std::strlen(text)); }

ByteVector Join(std::initializer_list<ByteVector> parts) {
  ByteVector joined;
  for (const ByteVector& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

// The range is not checked: from + count must not exceed the size.
ByteVector Slice(const ByteVector& bytes, size_t from, size_t count) {
  return ByteVector(bytes.begin() + from, bytes.begin() + from + count);
}

std::vector<PatchCase> MakeCases() {
  std::vector<PatchCase> cases;
  {
    const ByteVector old = PatternBytes(3000, 1);
    const ByteVector fresh =
        Join({Slice(old, 0, 1000), Text("a literal of some fifty bytes to go in the middle"), Slice(old, 1500, 1500)});
    DiffBuilder builder("game.dat", old, fresh);
    builder.header.newTime = 127262304000000000;
    builder.Copy(0, 1000).Literal(Text("a literal of some fifty bytes to go in the middle")).Copy(1500, 1500).End();
    cases.push_back({"copy-literal-copy", "game.dat", old, builder.Build()});
  }
  {
    // Every copy code, a copy across the first 64 KiB block, literals longer than one command.
    const ByteVector old = PatternBytes(70000, 2);
    const ByteVector literal = PatternBytes(300, 3);
    const ByteVector fresh =
        Join({Slice(old, 65000, 2000), literal, Slice(old, 10, 200), Slice(old, 300, 700), Slice(old, 400, 70000 - 400),
              Slice(old, 66000, 20), Slice(old, 66100, 300), Slice(old, 5, 5)});
    DiffBuilder builder("Data.Pak", old, fresh);
    builder.CopyWith(diff::kCopyIntUshort, 65000, 2000)
        .Literal(literal)
        .CopyWith(diff::kCopyUshortUbyte, 10, 200)
        .CopyWith(diff::kCopyUshortUshort, 300, 700)
        .CopyWith(diff::kCopyUshortInt, 400, 70000 - 400)
        .CopyWith(diff::kCopyIntUbyte, 66000, 20)
        .CopyWith(diff::kCopyIntInt, 66100, 300)
        .Copy(5, 5)
        .End();
    cases.push_back({"every-copy-code", "data.pak", old, builder.Build()});
  }
  {
    const ByteVector old = PatternBytes(500, 4);
    DiffBuilder builder("empty.bin", old, {});
    builder.End();
    cases.push_back({"to-empty", "empty.bin", old, builder.Build()});
  }
  {
    const ByteVector old = Text("tiny");
    const ByteVector fresh = PatternBytes(600, 5);
    DiffBuilder builder("tiny.txt", old, fresh);
    builder.Literal(fresh).End();
    cases.push_back({"literals-only", "tiny.txt", old, builder.Build()});
  }
  {
    // A target that already has the new form.
    const ByteVector old = PatternBytes(2000, 6);
    const ByteVector fresh = Join({Slice(old, 1000, 1000), Slice(old, 0, 1000)});
    DiffBuilder builder("swap.dat", old, fresh);
    builder.Copy(1000, 1000).Copy(0, 1000).End();
    cases.push_back({"already-new", "swap.dat", fresh, builder.Build()});
  }
  return cases;
}

bool IsPatcherCode(int code) {
  // 408 is taken out of the range, so Check reports it as a wrong code.
  return code == code::kOk || (code >= 400 && code <= 420 && code != 408) || code == code::kNoMemory ||
         code == code::kDiskSpace;
}

// Codes for which the target must be as it was.
bool LeavesTargetUntouched(int code) {
  // Narrower than IsPatcherCode: for 419, 420 and kDiffMoveStaged, Check accepts any target
  // contents.
  return (code >= 400 && code <= 418 && code != code::kDiffMoveStaged) || code == code::kNoMemory ||
         code == code::kDiskSpace;
}

// Codes that end before the checks have passed: no progress at all.
bool EndsBeforeProgress(int code) {
  switch (code) {
    case code::kDiffOpenTarget:
    case code::kDiffOpenDiff:
    case code::kDiffHeader:
    case code::kDiffVersion:
    case code::kDiffTargetCrcRead:
    case code::kDiffTargetName:
    case code::kDiffOldSize:
    case code::kDiffOldCrc:
      return true;
    default:
      return false;
  }
}

class PatcherStage : public CampaignStage {
 public:
  bool Prepare(const CaseContext& context) override {
    m_folders = context;
    m_run = CRunContext{};
    m_run.m_workFolder = context.work;
    m_cases = MakeCases();
    return m_window.Create();
  }

  std::vector<Sample> MakeSamples() override {
    std::vector<Sample> samples;
    for (const PatchCase& patchCase : m_cases)
      samples.push_back(DescribeDifference(patchCase.name, patchCase.difference));
    return samples;
  }

  void Arrange(const Variant& variant) override {
    const PatchCase& patchCase = m_cases[variant.sample];
    m_target = m_folders.install + patchCase.targetName;
    // The install folder is rebuilt only when another sample comes up or Check found it changed,
    // which saves file writes between variants of one sample.
    if (m_installed != variant.sample || !m_installClean) {
      EmptyFolder(m_folders.install);
      WriteFileBytes(m_target, patchCase.target);
      m_installed = variant.sample;
      m_installClean = true;
    }
    // Emptied for every variant, so that a temporary file left by one is not blamed on the next.
    EmptyFolder(m_folders.work);
    m_differencePath = m_folders.work + kDifferenceName;
    WriteFileBytes(m_differencePath, variant.bytes);
    // Pumping first moves posts still in the queue into the table, where Clear discards them;
    // otherwise they would count as this variant's progress.
    m_window.Pump();
    m_window.Clear();
  }

  int Feed(const Variant&) override {
    // Every other variant without a progress window, as a caller without a dialog would call.
    m_withWindow = !m_withWindow;
    return ApplyDifference(m_target.c_str(), m_differencePath.c_str(), m_run,
                           m_withWindow ? m_window.Handle() : nullptr, kProgressMessage);
  }

  // The tests are independent, so one variant can collect several notes. Besides judging the
  // outcome, Check decides through m_installClean whether the next Arrange may keep the install
  // folder.
  void Check(const Variant& variant, int code, Verdict& verdict) override {
    const PatchCase& patchCase = m_cases[variant.sample];
    const std::string codeText = "code " + std::to_string(code);
    if (!IsPatcherCode(code)) verdict.Fail(verdict.wrongCode, codeText + " is not one of the patcher's");

    const ByteVector target = ReadFileBytes(m_target);
    // Asked separately because an empty target can be right, as in the to-empty case, while a
    // missing one is not.
    const bool targetExists = FileExists(m_target);
    if (code == code::kOk) {
      // Success is measured against the header as fed, damage included, not against the case's
      // intended contents. A variant shorter than the header leaves it zeroed, so success then
      // demands an empty target.
      diff::Header header = {};
      if (variant.bytes.size() >= sizeof header) std::memcpy(&header, variant.bytes.data(), sizeof header);
      if (!targetExists || target.size() != header.newSize || ZlibCrc32(target) != header.newCrc) {
        verdict.Fail(verdict.wrongOutcome, "success, but the target does not have the new size and CRC");
      }
    } else if (LeavesTargetUntouched(code) && (!targetExists || target != patchCase.target)) {
      verdict.Fail(verdict.wrongOutcome, codeText + ", but the target was changed");
    }
    // A successful patch also changes the target, so this is no failure, only a reason to write it
    // afresh.
    if (target != patchCase.target || !targetExists) m_installClean = false;

    if (FileExists(m_folders.work + kResultName)) {
      verdict.Fail(verdict.temporaryLeft, codeText + " left the temporary result file");
    }
    const bool staged = FileExists(m_folders.install + kResultName);
    if (staged) m_installClean = false;
    // Only these two codes may leave the staged file behind; in either case the install folder is
    // marked for rebuilding above.
    if (staged && code != code::kDiffReplaceTarget && code != code::kDiffMoveStaged) {
      verdict.Fail(verdict.temporaryLeft, codeText + " left the staged result file");
    }

    // Brings posts still queued after Feed into the table before they are counted.
    m_window.Pump();
    std::vector<DWORD> progress;
    for (size_t i = 0; i < m_window.Count(); ++i) {
      if (m_window.At(i).wParam != 2) verdict.Fail(verdict.wrongOutcome, "a progress post that is not (2, n)");
      // A negative number becomes a huge DWORD and so fails the upper limit below.
      progress.push_back(static_cast<DWORD>(m_window.At(i).lParam));
    }
    m_window.Clear();
    DWORD last = 0;
    for (DWORD value : progress) {
      // Values must stay within 10 to 95 and may repeat but not fall: 10, 40, 40, 95 passes, while
      // 10, 40, 30 fails with "progress 30 after 40".
      if (value < 10 || value > 95 || value < last) {
        verdict.Fail(verdict.wrongOutcome, "progress " + std::to_string(value) + " after " + std::to_string(last));
        // One bad value is enough; going on could fill the note with follow-up failures.
        break;
      }
      last = value;
    }
    if (!progress.empty() && EndsBeforeProgress(code)) {
      verdict.Fail(verdict.wrongOutcome, codeText + " after progress was posted");
    }
  }

 private:
  CaseContext m_folders;
  CRunContext m_run;
  std::vector<PatchCase> m_cases;
  MessageWindow m_window{kProgressMessage};
  std::string m_target;
  std::string m_differencePath;
  // No sample has this index, so the first Arrange writes the install folder.
  size_t m_installed = static_cast<size_t>(-1);
  bool m_installClean = false;
  // Flipped before it is used, so the first Feed passes the window.
  bool m_withWindow = false;
};

}  // namespace

std::unique_ptr<CampaignStage> MakePatcherStage() { return std::make_unique<PatcherStage>(); }
