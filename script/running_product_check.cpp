#include "script/running_product_check.h"

#include "common/error_codes.h"
#include "common/resource_ids.h"
#include "framework/handles.h"
#include "framework/string_table.h"
#include "script/update_worker.h"

namespace {

constexpr DWORD kPollInterval = 500;
constexpr DWORD kQuestionInterval = 10000;
constexpr DWORD kMutexAllAccess = 0x1F0001;

bool MutexExists(const std::string& name) {
  CHandle mutex(::OpenMutexA(kMutexAllAccess, FALSE, name.c_str()));
  return mutex.IsValid();
}

bool UserWantsToWait() {
  const std::string question = LoadStringById(IDS_WAIT_QUESTION);
  const std::string caption = LoadStringById(IDS_CAPTION_CONFIRM);
  return ::MessageBoxA(nullptr, question.c_str(), caption.c_str(), MB_YESNO) == IDYES;
}

}  // namespace

// The closing zero counts as a separator, so the last name is stored before the return: "A::B"
// gives A and B, and an empty list gives no names.
std::vector<std::string> SplitMutexList(const std::string& list) {
  std::vector<std::string> names;
  const char* name = list.c_str();
  for (const char* p = name;; p = ::CharNextA(p)) {
    if (*p != ':' && *p != '\0') continue;
    if (p != name) names.emplace_back(name, p);
    if (*p == '\0') return names;
    name = p + 1;
  }
}

int CheckRunningProduct(const CUpdateWorker& worker, const WaitClock& clock) {
  for (const std::string& name : SplitMutexList(worker.m_settings.mutexList)) {
    DWORD periodStart = clock.tickCount();
    clock.sleep(kPollInterval);
    while (MutexExists(name)) {
      // Unsigned difference: the wrap of the tick count after 49.7 days does no harm.
      if (clock.tickCount() - periodStart > kQuestionInterval) {
        if (!UserWantsToWait()) return code::kCancelled;
        periodStart = clock.tickCount();
      }
      clock.sleep(kPollInterval);
    }
  }
  return code::kOk;
}
