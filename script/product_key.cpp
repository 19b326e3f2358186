#include "script/product_key.h"

#include <windows.h>

#include <cstring>

#include "common/error_codes.h"
#include "script/update_worker.h"

namespace {

constexpr REGSAM kProductKeyAccess = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;  // 0x2001F
constexpr const char* kKeyPrefix = "Software\\ORBA\\";
constexpr DWORD kInstallFolderBuffer = MAX_PATH;  // the folder with its terminator

}  // namespace

CRegKey OpenProductKey(const CUpdateWorker& worker) {
  CRegKey key;
  // The key path must fit a 260-byte buffer with its terminator.
  const std::string path = kKeyPrefix + worker.m_settings.productKeyName;
  if (path.size() >= MAX_PATH) return key;
  if (::RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, kProductKeyAccess, key.Receive()) != ERROR_SUCCESS) {
    key.Close();
  }
  return key;
}

int LookUpInstallFolder(const CUpdateWorker& worker, std::string& folder) {
  folder.clear();
  CRegKey productKey = OpenProductKey(worker);
  if (!productKey.IsOpen()) return code::kNoProductKey;
  CRegKey install;
  if (::RegOpenKeyExA(productKey.Get(), "Install", 0, KEY_ALL_ACCESS, install.Receive()) != ERROR_SUCCESS) {
    return code::kInstallInfo;
  }
  DWORD type = 0;
  DWORD size = 0;
  if (::RegQueryValueExA(install.Get(), "InstallInfo", nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return code::kInstallInfo;
  }
  // A value longer than the buffer fails the query (ERROR_MORE_DATA) and is refused.
  char buffer[kInstallFolderBuffer + 1] = {};
  DWORD received = kInstallFolderBuffer;
  if (::RegQueryValueExA(install.Get(), "InstallInfo", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &received) !=
          ERROR_SUCCESS ||
      type != REG_SZ) {
    return code::kInstallInfo;
  }
  buffer[received < kInstallFolderBuffer ? received : kInstallFolderBuffer] = '\0';
  // 260 bytes stored without a terminator are a folder no path can hold.
  if (std::strlen(buffer) >= kInstallFolderBuffer) return code::kInstallInfo;
  folder = buffer;
  return code::kOk;
}
