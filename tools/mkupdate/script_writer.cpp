// Script encoding. Every length that the format holds in 16 bits is checked, and every text is
// converted with its name in the message, so that a bad configuration stops the build instead
// of shipping a script the updater would misread.
#include "script_writer.h"

#include <limits>

#include "code_page.h"
#include "script/script_format.h"

namespace mkupdate {
namespace {

// Text lengths and record counts are both stored in 16 bits, so one limit serves for both.
constexpr size_t kMaxText = std::numeric_limits<uint16_t>::max();
constexpr size_t kProductKeyPrefix = 14;  // "Software\ORBA\" before the product key name

// Measures the text after conversion, since the script counts bytes in the code page: an accented
// letter that takes two bytes in UTF-8 may take one there.
Status Convert(const std::string& text, const std::string& what, int codePage, std::string& out) {
  Status status = ToCodePage(text, codePage, out);
  if (!status.ok()) return Status::Fail(what + ": " + status.message());
  if (out.size() > kMaxText) {
    return Status::Fail(what + " has " + std::to_string(out.size()) + " bytes; at most 65535 fit");
  }
  return Status();
}

}  // namespace

Status EncodeScriptHeader(const UpdateConfig& config, size_t fileRecordCount, size_t registryRecordCount, Bytes& out) {
  if (fileRecordCount > kMaxText) {
    return Status::Fail(std::to_string(fileRecordCount) + " file records; a script holds at most 65535");
  }
  if (registryRecordCount > kMaxText) {
    return Status::Fail(std::to_string(registryRecordCount) + " registry records; a script holds at most 65535");
  }
  std::string mutexList;
  for (const std::string& name : config.mutexes) mutexList += (mutexList.empty() ? "" : ":") + name;

  std::string texts[6];
  const std::pair<const std::string*, const char*> sources[6] = {
      {&config.productKey, "product_key"}, {&mutexList, "mutexes"},
      {&config.followUp, "follow_up"},     {&config.completionMessage, "completion_message"},
      {&config.errorNote, "error_note"},   {&config.confirmationQuestion, "confirmation_question"}};
  for (int i = 0; i < 6; ++i) {
    Status status = Convert(*sources[i].first, sources[i].second, config.codePage, texts[i]);
    if (!status.ok()) return status;
  }
  if (texts[0].empty()) return Status::Fail("product_key is empty");
  if (kProductKeyPrefix + texts[0].size() >= 260) {
    return Status::Fail("product_key is too long: the key path must stay below 260 characters");
  }
  if (texts[2].size() > 259) return Status::Fail("follow_up is longer than a Windows path");

  out.clear();
  PutLe16(out, script::kScriptSignature);
  PutLe16(out, sizeof(script::Header));
  out.push_back(config.selfRemoval ? script::kFlagSelfRemoval : 0);
  out.push_back(0);
  PutLe32(out, 0);
  PutLe32(out, static_cast<uint32_t>(config.patchLevelSlot));
  PutLe16(out, static_cast<uint16_t>(texts[0].size()));
  PutLe16(out, static_cast<uint16_t>(texts[1].size()));
  PutLe16(out, static_cast<uint16_t>(texts[2].size()));
  PutLe32(out, config.requiredPatchLevel);
  PutLe32(out, config.newPatchLevel);
  PutLe16(out, static_cast<uint16_t>(fileRecordCount));
  PutLe16(out, static_cast<uint16_t>(registryRecordCount));
  PutLe16(out, static_cast<uint16_t>(texts[3].size()));
  PutLe16(out, static_cast<uint16_t>(texts[4].size()));
  PutLe16(out, static_cast<uint16_t>(texts[5].size()));
  for (const std::string& text : texts) PutString(out, text);
  return Status();
}

Bytes EncodeFileRecordStart(uint8_t operation, const std::string& name, uint32_t dataSize, uint64_t time) {
  Bytes out;
  PutLe16(out, script::kFileRecordSignature);
  PutLe16(out, sizeof(script::FileRecordHeader));
  out.push_back(operation);
  out.push_back(0);
  PutLe16(out, static_cast<uint16_t>(name.size()));
  PutLe32(out, dataSize);
  PutLe64(out, time);
  PutString(out, name);
  return out;
}

Status EncodeRegistryRecord(const RegistryValueConfig& value, int codePage, Bytes& out) {
  std::string where =
      "registry " + std::string(value.remove ? "delete" : "set") + " of '" + value.key + "' '" + value.name + "'";
  std::string key, name, text;
  Status status = Convert(value.key, where + ", key", codePage, key);
  if (status.ok()) status = Convert(value.name, where + ", value name", codePage, name);
  if (status.ok() && value.isString) status = Convert(value.text, where + ", string", codePage, text);
  if (!status.ok()) return status;

  out.clear();
  PutLe16(out, script::kRegRecordSignature);
  PutLe16(out, sizeof(script::RegistryRecordHeader));
  out.push_back(value.remove ? script::kOpDelete : script::kOpWrite);
  out.push_back(0);
  PutLe16(out, static_cast<uint16_t>(key.size()));
  bool hasString = !value.remove && value.isString;
  PutLe16(out, hasString || value.remove ? script::kValueString : script::kValueNumber);
  PutLe16(out, static_cast<uint16_t>(name.size()));
  PutLe32(out, hasString ? static_cast<uint32_t>(text.size()) : value.remove ? 0 : value.number);
  PutString(out, key);
  PutString(out, name);
  if (hasString) PutString(out, text);
  return Status();
}

}  // namespace mkupdate
