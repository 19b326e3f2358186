// Reading an update script back into its header, texts and records, for inspection and for
// checking what the writer produced.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "status.h"

namespace mkupdate {

struct ScriptFileRecord {
  uint8_t operation = 0;
  std::string name;  // as stored, in the code page
  uint32_t dataSize = 0;
  uint64_t time = 0;
  size_t dataOffset = 0;  // where the data begins in the script
};

struct ScriptRegistryRecord {
  uint8_t operation = 0;
  std::string key;
  std::string name;
  uint16_t valueType = 0;
  uint32_t value = 0;
  std::string text;  // string values that are set
};

struct ParsedScript {
  uint8_t flags = 0;
  int32_t patchLevelSlot = 0;
  uint32_t requiredPatchLevel = 0;
  uint32_t newPatchLevel = 0;
  // product key, mutex list, follow-up program, completion message, error note, confirmation
  std::string texts[6];
  std::vector<ScriptFileRecord> files;
  std::vector<ScriptRegistryRecord> registry;
  size_t end = 0;  // bytes used; anything after is not read by the updater
};

extern const char* const kScriptTextNames[6];

// Checks signatures, header sizes and that every part lies inside the script.
Status ParseScript(const uint8_t* data, size_t size, ParsedScript& script);

// "write", "delete", "patch", "replace" by the bit the updater honours first, or "none".
std::string FileOperationName(uint8_t operation);

}  // namespace mkupdate
