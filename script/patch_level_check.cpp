#include "script/patch_level_check.h"

#include "common/error_codes.h"
#include "framework/handles.h"
#include "script/product_key.h"
#include "script/update_worker.h"

int CheckPatchLevel(const CUpdateWorker& worker) {
  if (worker.m_settings.requiredPatchLevel == 0) return code::kOk;
  CRegKey productKey = OpenProductKey(worker);
  if (!productKey.IsOpen()) return code::kNoProductKey;
  char valueName[16];
  ::wsprintfA(valueName, "%d", worker.m_settings.patchLevelSlot);
  CRegKey levels;
  if (::RegOpenKeyExA(productKey.Get(), "PL", 0, KEY_ALL_ACCESS, levels.Receive()) != ERROR_SUCCESS) {
    return code::kInstallInfo;
  }
  DWORD type = 0;
  DWORD size = 0;
  if (::RegQueryValueExA(levels.Get(), valueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      type != REG_DWORD) {
    return code::kInstallInfo;
  }
  DWORD level = 0;
  size = sizeof level;
  // A REG_DWORD of another size is not a patch level.
  if (::RegQueryValueExA(levels.Get(), valueName, nullptr, &type, reinterpret_cast<BYTE*>(&level), &size) !=
          ERROR_SUCCESS ||
      size != sizeof level) {
    return code::kInstallInfo;
  }
  return level == worker.m_settings.requiredPatchLevel ? code::kOk : code::kPatchLevel;
}
