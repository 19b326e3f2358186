// Builds update scripts for tests: header, texts, file and registry records, as bytes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "script/script_format.h"

using Bytes = std::vector<unsigned char>;

class ScriptBuilder {
 public:
  ScriptBuilder();

  // Header fields that are not derived from the texts and records.
  uint8_t flags = script::kFlagSelfRemoval;
  int32_t patchLevelSlot = 0;
  uint32_t requiredPatchLevel = 0;
  uint32_t newPatchLevel = 0;

  std::string productKeyName;
  std::string mutexList;
  std::string followUpProgram;
  std::string completionMessage;
  std::string errorNote;
  std::string confirmationQuestion;

  ScriptBuilder& AddFile(uint8_t operation, const std::string& name, const Bytes& data = {}, uint64_t time = 0);
  ScriptBuilder& SetString(const std::string& key, const std::string& valueName, const std::string& text,
                           uint8_t operation = script::kOpWrite);
  ScriptBuilder& SetNumber(const std::string& key, const std::string& valueName, uint32_t number,
                           uint8_t operation = script::kOpWrite);
  ScriptBuilder& DeleteValue(const std::string& key, const std::string& valueName,
                             uint8_t operation = script::kOpDelete);
  // A registry record with any type and value field; data follows the value name as is.
  ScriptBuilder& AddRegistryRecord(uint8_t operation, const std::string& key, const std::string& valueName,
                                   uint16_t type, uint32_t value, const std::string& data);

  // Header (lengths and counts from the texts and records), texts, file records, registry records.
  Bytes Build() const;

 private:
  Bytes m_fileRecords;
  Bytes m_registryRecords;
  uint16_t m_fileRecordCount = 0;
  uint16_t m_registryRecordCount = 0;
};

// Appends raw bytes of a value or text.
void AppendBytes(Bytes& out, const void* data, size_t size);
void AppendText(Bytes& out, const std::string& text);
