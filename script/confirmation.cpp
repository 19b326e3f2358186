#include "script/confirmation.h"

#include <windows.h>

#include "common/resource_ids.h"
#include "framework/string_table.h"

bool AskConfirmation(const std::string& question) {
  const std::string caption = LoadStringById(IDS_CAPTION_CONFIRM);
  return ::MessageBoxA(nullptr, question.c_str(), caption.c_str(), MB_YESNO) == IDYES;
}
