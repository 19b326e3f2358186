#include "script/registry_update_step.h"

#include <string>

#include "common/error_codes.h"
#include "common/worker_protocol.h"
#include "framework/handles.h"
#include "script/product_key.h"
#include "script/script_format.h"
#include "script/update_worker.h"

namespace {

constexpr DWORD kNoRoomForTerminator = 0xFFFFFFFF;

// Reads a text of length bytes, taken up to its first zero byte. A failed read, or one that
// returns fewer bytes than asked (a script cut short), gives readFailure and leaves text alone.
int ReadText(HANDLE script, DWORD length, int readFailure, std::string& text) {
  text.clear();
  if (length == 0) return code::kOk;
  // The extra zero byte ends a text that has none of its own: a length of 5 takes a block of 6.
  CHeapBlock buffer(static_cast<SIZE_T>(length) + 1, true);
  if (!buffer.IsValid()) return code::kNoMemory;
  DWORD read = 0;
  if (!::ReadFile(script, buffer.Get(), length, &read, nullptr) || read != length) return readFailure;
  // The script has moved on by the full length even when the text ends earlier: the six bytes A,
  // B, zero, C, D, E give "AB", and the next read starts after E.
  text = buffer.Get<char>();
  return code::kOk;
}

int ReadRecordHeader(HANDLE script, script::RegistryRecordHeader& header) {
  header = {};
  DWORD read = 0;
  // At the end of the script ReadFile succeeds with 0 bytes, so an absent record gives the size
  // code below, not this one.
  if (!::ReadFile(script, &header, sizeof header, &read, nullptr)) return code::kRegReadHeader;
  // A script that ends inside the header gives fewer bytes than the header holds.
  if (read != sizeof header || header.headerSize != read) return code::kRegHeaderSize;
  if (header.signature != script::kRegRecordSignature) return code::kRegSignature;
  return code::kOk;
}

int WriteValue(HKEY key, const std::string& valueName, DWORD type, const void* data, DWORD size) {
  return ::RegSetValueExA(key, valueName.c_str(), 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS
             ? code::kOk
             : code::kRegSetValue;
}

// Creates or opens the key before looking at the value, so the key remains even when the data
// cannot be read or the value type is unknown.
int SetValue(const CUpdateWorker& worker, HANDLE script, const script::RegistryRecordHeader& header,
             const std::string& keyName, const std::string& valueName) {
  CRegKey key;
  {
    CRegKey productKey = OpenProductKey(worker);
    if (!productKey.IsOpen()) return code::kNoProductKey;
    char emptyClass[] = "";
    DWORD disposition = 0;
    if (::RegCreateKeyExA(productKey.Get(), keyName.c_str(), 0, emptyClass, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                          nullptr, key.Receive(), &disposition) != ERROR_SUCCESS) {
      return code::kRegCreateKey;
    }
  }
  switch (header.valueType) {
    case script::kValueString: {
      // length + 1 would wrap to 0 and leave no room for the terminator.
      if (header.value == kNoRoomForTerminator) return code::kRegReadValue;
      std::string text;
      if (const int result = ReadText(script, header.value, code::kRegReadValue, text)) return result;
      // Stored without a terminating zero.
      return WriteValue(key.Get(), valueName, REG_SZ, text.c_str(), static_cast<DWORD>(text.size()));
    }
    // The number is in the header itself, so no data is read after the value name.
    case script::kValueNumber:
      return WriteValue(key.Get(), valueName, REG_DWORD, &header.value, sizeof header.value);
    default:
      return code::kRegValueType;
  }
}

// A key or value that is already gone fails the record, unlike the file step, where deleting an
// absent file succeeds.
int DeleteValue(const CUpdateWorker& worker, const std::string& keyName, const std::string& valueName) {
  CRegKey productKey = OpenProductKey(worker);
  if (!productKey.IsOpen()) return code::kNoProductKey;
  CRegKey key;
  if (::RegOpenKeyExA(productKey.Get(), keyName.c_str(), 0, KEY_ALL_ACCESS, key.Receive()) != ERROR_SUCCESS) {
    return code::kRegOpenKey;
  }
  if (::RegDeleteValueA(key.Get(), valueName.c_str()) != ERROR_SUCCESS) return code::kRegDeleteValue;
  return code::kOk;
}

int RunRegistryRecord(const CUpdateWorker& worker, HANDLE script) {
  script::RegistryRecordHeader header;
  if (const int result = ReadRecordHeader(script, header)) return result;
  std::string keyName;
  if (const int result = ReadText(script, header.keyNameLength, code::kRegReadKeyName, keyName)) return result;
  std::string valueName;
  // An empty value name is valid and stands for the key's default value.
  if (const int result = ReadText(script, header.valueNameLength, code::kRegReadValue, valueName)) return result;
  // Setting wins over deleting: bits 0x03 set the value. The replace bit alone, 0x08, matches
  // neither test and ends the step.
  if (header.operation & (script::kOpWrite | script::kOpPatch)) {
    return SetValue(worker, script, header, keyName, valueName);
  }
  if (header.operation & script::kOpDelete) return DeleteValue(worker, keyName, valueName);
  return code::kRegNoOperation;
}

}  // namespace

int RunRegistryUpdateStep(CUpdateWorker& worker, HANDLE script) {
  const DWORD count = worker.m_settings.registryRecordCount;
  if (count == 0) return code::kOk;
  HandshakeRegistryStepStart(worker);
  for (DWORD index = 0; index < count; ++index) {
    if (const int result = RunRegistryRecord(worker, script)) return result;
  }
  return code::kOk;
}

int RecordPatchLevel(CUpdateWorker& worker) {
  CRegKey productKey = OpenProductKey(worker);
  if (!productKey.IsOpen()) return code::kNoProductKey;
  char valueName[16];
  ::wsprintfA(valueName, "%d", worker.m_settings.patchLevelSlot);
  // The patch-level key belongs to the product's installer: opened, never created.
  CRegKey patchLevels;
  if (::RegOpenKeyExA(productKey.Get(), "PL", 0, KEY_ALL_ACCESS, patchLevels.Receive()) != ERROR_SUCCESS) {
    return code::kInstallInfo;
  }
  const DWORD level = worker.m_settings.newPatchLevel;
  return WriteValue(patchLevels.Get(), valueName, REG_DWORD, &level, sizeof level);
}
