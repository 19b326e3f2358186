/*
 * Turns calls describing files and registry changes into the bytes of an update script. Each Add
 * or Set call serializes its record at once into one of two buffers and raises that buffer's
 * count; Build then writes the header, the texts and both buffers. Build changes nothing, so it
 * can be called again after more records or changed fields.
 */
#include "tests/support/script_builder.h"

#include <cstring>

void AppendBytes(Bytes& out, const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  out.insert(out.end(), bytes, bytes + size);
}

void AppendText(Bytes& out, const std::string& text) { AppendBytes(out, text.data(), text.size()); }

ScriptBuilder::ScriptBuilder() = default;

ScriptBuilder& ScriptBuilder::AddFile(uint8_t operation, const std::string& name, const Bytes& data, uint64_t time) {
  script::FileRecordHeader header = {};
  header.signature = script::kFileRecordSignature;
  header.headerSize = sizeof header;
  header.operation = operation;
  // The length field has 16 bits, so a name must stay below 65,536 bytes for the field to match
  // the bytes appended.
  header.nameLength = static_cast<uint16_t>(name.size());
  header.dataSize = static_cast<uint32_t>(data.size());
  header.time = time;
  // The header goes out as it lies in memory, so its layout and byte order are those of the
  // struct.
  AppendBytes(m_fileRecords, &header, sizeof header);
  AppendText(m_fileRecords, name);
  AppendBytes(m_fileRecords, data.data(), data.size());
  ++m_fileRecordCount;
  return *this;
}

ScriptBuilder& ScriptBuilder::SetString(const std::string& key, const std::string& valueName, const std::string& text,
                                        uint8_t operation) {
  // For a string the value field carries the length in bytes, without a terminator: "abc" gives 3
  // and three bytes of data.
  return AddRegistryRecord(operation, key, valueName, script::kValueString, static_cast<uint32_t>(text.size()), text);
}

ScriptBuilder& ScriptBuilder::SetNumber(const std::string& key, const std::string& valueName, uint32_t number,
                                        uint8_t operation) {
  // A number travels in the header's value field itself, so no data follows the value name.
  return AddRegistryRecord(operation, key, valueName, script::kValueNumber, number, "");
}

ScriptBuilder& ScriptBuilder::DeleteValue(const std::string& key, const std::string& valueName, uint8_t operation) {
  return AddRegistryRecord(operation, key, valueName, script::kValueNumber, 0, "");
}

ScriptBuilder& ScriptBuilder::AddRegistryRecord(uint8_t operation, const std::string& key, const std::string& valueName,
                                                uint16_t type, uint32_t value, const std::string& data) {
  script::RegistryRecordHeader header = {};
  header.signature = script::kRegRecordSignature;
  header.headerSize = sizeof header;
  header.operation = operation;
  header.keyNameLength = static_cast<uint16_t>(key.size());
  header.valueType = type;
  header.valueNameLength = static_cast<uint16_t>(valueName.size());
  header.value = value;
  AppendBytes(m_registryRecords, &header, sizeof header);
  // Key, value name and data follow each other without separators; the header's lengths tell where
  // each ends, so this order must match the order a reader expects.
  AppendText(m_registryRecords, key);
  AppendText(m_registryRecords, valueName);
  AppendText(m_registryRecords, data);
  ++m_registryRecordCount;
  return *this;
}

Bytes ScriptBuilder::Build() const {
  script::Header header = {};
  header.signature = script::kScriptSignature;
  header.headerSize = sizeof header;
  header.flags = flags;
  header.patchLevelSlot = patchLevelSlot;
  header.productKeyNameLength = static_cast<uint16_t>(productKeyName.size());
  header.mutexListLength = static_cast<uint16_t>(mutexList.size());
  header.followUpProgramLength = static_cast<uint16_t>(followUpProgram.size());
  header.requiredPatchLevel = requiredPatchLevel;
  header.newPatchLevel = newPatchLevel;
  header.fileRecordCount = m_fileRecordCount;
  header.registryRecordCount = m_registryRecordCount;
  header.completionMessageLength = static_cast<uint16_t>(completionMessage.size());
  header.errorNoteLength = static_cast<uint16_t>(errorNote.size());
  header.confirmationQuestionLength = static_cast<uint16_t>(confirmationQuestion.size());

  Bytes out;
  AppendBytes(out, &header, sizeof header);
  // The texts have no terminators either: with a product key name of 4 bytes and a mutex list of
  // 3, the follow-up program starts 7 bytes after the header.
  for (const std::string* text :
       {&productKeyName, &mutexList, &followUpProgram, &completionMessage, &errorNote, &confirmationQuestion}) {
    AppendText(out, *text);
  }
  // File records come before registry records whatever order they were added in; within each kind
  // the order of the calls is kept.
  out.insert(out.end(), m_fileRecords.begin(), m_fileRecords.end());
  out.insert(out.end(), m_registryRecords.begin(), m_registryRecords.end());
  return out;
}
