// The update script's bytes: header with its six texts, file records and registry records,
// laid out with the shared format definitions.
#pragma once
#include <cstdint>
#include <string>

#include "byte_io.h"
#include "config.h"

namespace mkupdate {

// Header and texts; the texts are converted from UTF-8 to the configuration's code page.
Status EncodeScriptHeader(const UpdateConfig& config, size_t fileRecordCount, size_t registryRecordCount, Bytes& out);

// The 20-byte record header and the name (already in the code page); the data follows it.
Bytes EncodeFileRecordStart(uint8_t operation, const std::string& name, uint32_t dataSize, uint64_t time);

Status EncodeRegistryRecord(const RegistryValueConfig& value, int codePage, Bytes& out);

}  // namespace mkupdate
