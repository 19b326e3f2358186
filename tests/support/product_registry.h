// A product key of its own for one test: HKCU\Software\ORBA\<unique name>, removed afterwards.
#pragma once
#include <windows.h>

#include <string>

class ProductRegistry {
 public:
  // Creates the product key with a name unique to this process and call.
  explicit ProductRegistry(const std::string& hint = "Product");
  // The product key of exactly this name (for an update built for it), created afresh.
  struct Exact {
    std::string name;
  };
  explicit ProductRegistry(const Exact& exact);
  ~ProductRegistry();
  ProductRegistry(const ProductRegistry&) = delete;
  ProductRegistry& operator=(const ProductRegistry&) = delete;

  const std::string& Name() const { return m_name; }
  std::string KeyPath() const { return "Software\\ORBA\\" + m_name; }

  // Install\InstallInfo = folder (REG_SZ).
  void SetInstallFolder(const std::string& folder);
  // PL\<slot> = level (REG_DWORD).
  void SetPatchLevel(int slot, DWORD level);
  void CreateSubkey(const std::string& subkey);
  void RemoveProductKey();

  // Reads under the product key; false when missing or of another type.
  bool ReadString(const std::string& subkey, const std::string& value, std::string& text) const;
  bool ReadNumber(const std::string& subkey, const std::string& value, DWORD& number) const;
  bool KeyExists(const std::string& subkey) const;

 private:
  std::string m_name;
};
