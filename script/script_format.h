// Update script layout: header, six texts, file records, registry records. Shared with the
// authoring tool.
#pragma once
#include <cstdint>

namespace script {

constexpr uint16_t kScriptSignature = 0x5444;      // "DT"
constexpr uint16_t kFileRecordSignature = 0x5446;  // "FT"
constexpr uint16_t kRegRecordSignature = 0x5452;   // "RT"
constexpr uint8_t kFlagSelfRemoval = 0x04;

// Operation bits of file and registry records.
constexpr uint8_t kOpWrite = 0x01;
constexpr uint8_t kOpDelete = 0x02;
constexpr uint8_t kOpPatch = 0x04;
constexpr uint8_t kOpReplace = 0x08;

// Value types of registry records.
constexpr uint16_t kValueString = 1;
constexpr uint16_t kValueNumber = 2;

#pragma pack(push, 1)
struct Header {
  uint16_t signature;
  uint16_t headerSize;  // 38
  uint8_t flags;
  uint8_t reserved1;
  uint32_t reserved2;
  int32_t patchLevelSlot;
  uint16_t productKeyNameLength;
  uint16_t mutexListLength;
  uint16_t followUpProgramLength;
  uint32_t requiredPatchLevel;  // 0: not checked
  uint32_t newPatchLevel;
  uint16_t fileRecordCount;
  uint16_t registryRecordCount;
  uint16_t completionMessageLength;
  uint16_t errorNoteLength;
  uint16_t confirmationQuestionLength;
};

struct FileRecordHeader {
  uint16_t signature;
  uint16_t headerSize;  // 20
  uint8_t operation;
  uint8_t reserved;
  uint16_t nameLength;
  uint32_t dataSize;
  uint64_t time;  // FILETIME: last-write time given by a write record
};

struct RegistryRecordHeader {
  uint16_t signature;
  uint16_t headerSize;  // 16
  uint8_t operation;
  uint8_t reserved;
  uint16_t keyNameLength;
  uint16_t valueType;
  uint16_t valueNameLength;
  uint32_t value;  // string: length of its data; number: the number
};
#pragma pack(pop)
static_assert(sizeof(Header) == 38);
static_assert(sizeof(FileRecordHeader) == 20);
static_assert(sizeof(RegistryRecordHeader) == 16);

}  // namespace script
