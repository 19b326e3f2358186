// A stage that fails on purpose, one way per sample, so that a test can show that the campaign
// notices every kind of failure and goes on behind a crash or a hang.
#include <windows.h>

#include "tests/campaign/stage.h"
#include "tests/campaign/stages.h"
#include "tests/support/temp_folder.h"

namespace {

enum Behaviour { kClean, kCrash, kHang, kHeapLeak, kHandleLeak, kStray, kWrongCode, kBehaviourCount };
const char* const kNames[kBehaviourCount] = {"clean",       "crash", "hang",      "heap-leak",
                                             "handle-leak", "stray", "wrong-code"};
constexpr int kUndocumented = 9999;

class SelfTestStage : public CampaignStage {
 public:
  bool Prepare(const CaseContext& context) override {
    m_case = context;
    return true;
  }

  std::vector<Sample> MakeSamples() override {
    std::vector<Sample> samples;
    for (const char* name : kNames) samples.push_back({name, Bytes(8, 0x11), {}, {}});
    return samples;
  }

  void Arrange(const Variant&) override {}

  int Feed(const Variant& variant) override {
    // The warm-up runs every sample once; it must not end the child.
    if (variant.description == "warm-up") return 0;
    switch (variant.sample) {
      case kCrash:
        return *m_nowhere;
      case kHang:
        ::WaitForSingleObject(::GetCurrentProcess(), INFINITE);
        return 0;
      case kHeapLeak:
        ::HeapAlloc(::GetProcessHeap(), 0, 64);
        return 0;
      case kHandleLeak:
        ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
        return 0;
      case kStray: {
        const HANDLE file = ::CreateFileA((m_case.outside + "stray.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
        return 0;
      }
      case kWrongCode:
        return kUndocumented;
      default:
        return 0;
    }
  }

  void Check(const Variant&, int code, Verdict& verdict) override {
    if (code != 0) verdict.Fail(verdict.wrongCode, "code " + std::to_string(code));
    if (FileExists(m_case.outside + "stray.txt"))
      verdict.Fail(verdict.wrongOutcome, "the guard let a stray file through");
  }

 private:
  CaseContext m_case;
  volatile int* volatile m_nowhere = nullptr;
};

}  // namespace

std::unique_ptr<CampaignStage> MakeSelfTestStage() { return std::make_unique<SelfTestStage>(); }
