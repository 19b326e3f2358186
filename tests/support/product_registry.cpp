/*
 * Keeps one product key under HKEY_CURRENT_USER for the life of an object: both constructors
 * create it and the destructor deletes it. The setters create the subkey they write to when it is
 * missing, while the readers only open keys, so a lookup adds nothing to the registry. Paths are
 * joined from KeyPath and a subkey, where an empty subkey means the product key itself.
 */
#include "tests/support/product_registry.h"

#include <shlwapi.h>

#include <atomic>
#include <cstdio>

#include "framework/handles.h"

namespace {

std::string Join(const std::string& key, const std::string& subkey) {
  return subkey.empty() ? key : key + "\\" + subkey;
}

}  // namespace

ProductRegistry::ProductRegistry(const std::string& hint) {
  static std::atomic<int> counter{0};
  char suffix[48];
  // The process id separates programs running at once and the counter separates objects within
  // one: "Product" in process 1234 gives Product_1234_0, then Product_1234_1.
  std::snprintf(suffix, sizeof suffix, "_%lu_%d", ::GetCurrentProcessId(), counter++);
  m_name = hint + suffix;
  CreateSubkey("");
}

ProductRegistry::ProductRegistry(const Exact& exact) : m_name(exact.name) {
  // A fixed name can still hold values from an earlier run, so the old key goes first.
  RemoveProductKey();
  CreateSubkey("");
}

ProductRegistry::~ProductRegistry() { RemoveProductKey(); }

// SHDeleteKey also removes the subkeys, such as Install and PL.
void ProductRegistry::RemoveProductKey() { ::SHDeleteKeyA(HKEY_CURRENT_USER, KeyPath().c_str()); }

void ProductRegistry::CreateSubkey(const std::string& subkey) {
  CRegKey key;
  ::RegCreateKeyExA(HKEY_CURRENT_USER, Join(KeyPath(), subkey).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    key.Receive(), nullptr);
}

// The stored size counts the terminating null, as REG_SZ data should.
void ProductRegistry::SetInstallFolder(const std::string& folder) {
  CRegKey key;
  ::RegCreateKeyExA(HKEY_CURRENT_USER, Join(KeyPath(), "Install").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    key.Receive(), nullptr);
  ::RegSetValueExA(key.Get(), "InstallInfo", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   static_cast<DWORD>(folder.size() + 1));
}

void ProductRegistry::SetPatchLevel(int slot, DWORD level) {
  CRegKey key;
  ::RegCreateKeyExA(HKEY_CURRENT_USER, Join(KeyPath(), "PL").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    key.Receive(), nullptr);
  char name[16];
  std::snprintf(name, sizeof name, "%d", slot);
  ::RegSetValueExA(key.Get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&level), sizeof level);
}

bool ProductRegistry::ReadString(const std::string& subkey, const std::string& value, std::string& text) const {
  CRegKey key;
  if (::RegOpenKeyExA(HKEY_CURRENT_USER, Join(KeyPath(), subkey).c_str(), 0, KEY_READ, key.Receive()) !=
      ERROR_SUCCESS) {
    return false;
  }
  char buffer[1024] = {};
  // Data of more than 1023 bytes makes the query fail, and so the read returns false.
  DWORD size = sizeof buffer - 1;
  DWORD type = 0;
  if (::RegQueryValueExA(key.Get(), value.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ) {
    return false;
  }
  // REG_SZ data can be stored with or without its null, so one is dropped if present: "abc" stored
  // as 4 bytes gives 3 characters.
  text.assign(buffer, size > 0 && buffer[size - 1] == '\0' ? size - 1 : size);
  return true;
}

bool ProductRegistry::ReadNumber(const std::string& subkey, const std::string& value, DWORD& number) const {
  CRegKey key;
  if (::RegOpenKeyExA(HKEY_CURRENT_USER, Join(KeyPath(), subkey).c_str(), 0, KEY_READ, key.Receive()) !=
      ERROR_SUCCESS) {
    return false;
  }
  DWORD size = sizeof number;
  DWORD type = 0;
  // Use number only when the result is true: a value of another type that fits in four bytes is
  // copied before its type is checked.
  return ::RegQueryValueExA(key.Get(), value.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&number), &size) ==
             ERROR_SUCCESS &&
         type == REG_DWORD;
}

bool ProductRegistry::KeyExists(const std::string& subkey) const {
  CRegKey key;
  return ::RegOpenKeyExA(HKEY_CURRENT_USER, Join(KeyPath(), subkey).c_str(), 0, KEY_READ, key.Receive()) ==
         ERROR_SUCCESS;
}
