#include "app/messages.h"

#include "app/updater_app.h"
#include "common/error_codes.h"
#include "common/resource_ids.h"
#include "framework/string_table.h"

namespace {

struct CodeRange {
  int first;
  int last;
  unsigned id;
};

// Inclusive ranges; the first match applies.
constexpr CodeRange kCodeTexts[] = {
    {code::kOk, code::kOk, 0},
    {code::kCancelled, code::kCancelled, IDS_CANCELLED},
    {code::kExtractOpenSelf, code::kExtractDecode, IDS_PREPARE_ERROR},
    {code::kReplaceTargetMissing, code::kReplaceTargetMissing, IDS_INSTALL_INFO},
    {code::kFileReadHeader, code::kFileCopy, IDS_FILE_ERROR},
    {code::kDiffOpenTarget, code::kDiffFinalCrc, IDS_FILE_ERROR},
    {code::kRegReadHeader, code::kRegDeleteValue, IDS_REGISTRY_ERROR},
    {code::kNoMemory, code::kNoMemory, IDS_FATAL_ERROR},
    {code::kNoProductKey, code::kInstallInfo, IDS_INSTALL_INFO},
    {code::kPatchLevel, code::kPatchLevel, IDS_VERSION_BROKEN},
    {code::kFatal, code::kFatal, IDS_FATAL_ERROR},
    {code::kDiskSpace, code::kDiskSpace, IDS_DISK_SPACE},
};

}  // namespace

unsigned MessageIdForCode(int errorCode) {
  for (const CodeRange& range : kCodeTexts) {
    if (errorCode >= range.first && errorCode <= range.last) return range.id;
  }
  // Codes in no range end here, such as 200 to 208 for the script header, while 209 has its own
  // entry.
  return IDS_GENERAL_ERROR;
}

std::string MessageText(int errorCode) {
  const unsigned id = MessageIdForCode(errorCode);
  const std::string text = id != 0 ? LoadStringById(id) : std::string();
  char numbers[32];
  ::wsprintfA(numbers, "(%d:%lu)", errorCode, static_cast<unsigned long>(GetUpdaterApp().m_run.m_lastOsError));
  return text + numbers;
}
