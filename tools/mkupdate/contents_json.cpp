// JSON with nlohmann::json. A text that does not decode from the code page is given as
// {"bytes": "hex"} instead of a string, and the top level's "undecodable_texts" is then true;
// "non_ascii_texts" says whether any text depends on the code page (not recorded in the update).
#include "contents_json.h"

#include <nlohmann/json.hpp>

#include "byte_io.h"
#include "code_page.h"
#include "code_signature.h"
#include "contents_report.h"
#include "diff_file.h"
#include "executable_identity.h"
#include "package_reader.h"
#include "script/script_format.h"
#include "script_reader.h"

namespace mkupdate {
namespace {

using nlohmann::json;

class JsonReport {
 public:
  explicit JsonReport(int codePage) : codePage_(codePage) {}

  json Text(const std::string& bytes) {
    // Sets the flag for good once any byte is 0x80 or above, whether or not the text then decodes.
    for (unsigned char c : bytes) nonAscii_ = nonAscii_ || c >= 0x80;
    std::string utf8;
    if (FromCodePage(bytes, codePage_, utf8).ok()) return utf8;
    undecodable_ = true;
    std::string hex;
    char digits[4];
    // Each byte becomes two lowercase digits, so the bytes 0x41 0xFF give {"bytes": "41ff"} and
    // nothing of the text is lost.
    for (unsigned char c : bytes) {
      std::snprintf(digits, sizeof digits, "%02x", c);
      hex += digits;
    }
    return json{{"bytes", hex}};
  }

  Status Difference(const uint8_t* data, size_t size, json& out) {
    delta::DiffFileInfo info;
    Status status = delta::ReadDiffFile(data, size, info);
    if (!status.ok()) return status;
    StreamCounts counts = CountCommands(data + info.streamOffset, size - info.streamOffset);
    out = json{{"version", info.version},
               {"target", Text(info.targetName)},
               {"old_size", info.oldSize},
               {"old_crc", info.oldCrc},
               {"new_size", info.newSize},
               {"new_crc", info.newCrc},
               {"new_time", info.newTime},
               {"encoder_revision", info.toolData.encoderRevision},
               {"copies", counts.copies},
               {"copied_bytes", counts.copiedBytes},
               {"literal_runs", counts.literalCommands},
               {"literal_bytes", counts.literalBytes},
               {"complete", counts.complete}};
    if (!counts.complete) return Status::Fail("the difference's command stream is cut short or holds a refused code");
    return Status();
  }

  Status Script(const Bytes& script, json& out) {
    ParsedScript parsed;
    Status status = ParseScript(script.data(), script.size(), parsed);
    if (!status.ok()) return status;
    out = json{{"size", script.size()},
               {"flags", parsed.flags},
               {"self_removal", (parsed.flags & script::kFlagSelfRemoval) != 0},
               {"patch_level_slot", parsed.patchLevelSlot},
               {"required_patch_level", parsed.requiredPatchLevel},
               {"new_patch_level", parsed.newPatchLevel},
               {"bytes_after_records", script.size() - parsed.end}};
    static const char* const kKeys[6] = {"product_key",        "mutexes",    "follow_up",
                                         "completion_message", "error_note", "confirmation_question"};
    for (int i = 0; i < 6; ++i) out["texts"][kKeys[i]] = Text(parsed.texts[i]);
    out["files"] = json::array();
    for (size_t i = 0; i < parsed.files.size(); ++i) {
      const ScriptFileRecord& r = parsed.files[i];
      std::string operation = FileOperationName(r.operation);
      json record{{"operation", operation},
                  {"operation_bits", r.operation},
                  {"name", Text(r.name)},
                  {"data_size", r.dataSize},
                  {"time", r.time}};
      if (operation == "patch") {
        json difference;
        Status read = Difference(script.data() + r.dataOffset, r.dataSize, difference);
        if (!read.ok() && status.ok())
          status = Status::Fail("file record " + std::to_string(i + 1) + ": " + read.message());
        record["difference"] = difference;
      }
      out["files"].push_back(record);
    }
    out["registry"] = json::array();
    for (const ScriptRegistryRecord& r : parsed.registry) {
      bool sets = r.operation & (script::kOpWrite | script::kOpPatch);
      bool removes = !sets && (r.operation & script::kOpDelete);
      json record{{"action", sets ? "set" : removes ? "delete" : "none"}, {"key", Text(r.key)}, {"name", Text(r.name)}};
      if (sets && r.valueType == script::kValueString) record["string"] = Text(r.text);
      if (sets && r.valueType == script::kValueNumber) record["number"] = r.value;
      out["registry"].push_back(record);
    }
    return status;
  }

  bool undecodable() const { return undecodable_; }
  bool nonAscii() const { return nonAscii_; }

 private:
  int codePage_;
  bool undecodable_ = false;
  bool nonAscii_ = false;
};

// null for a part the image does not have.
json IdentityJson(const Bytes& data) {
  ExecutableIdentity identity;
  Status status = ReadExecutableIdentity(data, identity);
  if (!status.ok()) return json{{"error", status.message()}};
  json out;
  out["updater_version"] = identity.updaterVersion.empty() ? json(nullptr) : json(identity.updaterVersion);
  if (identity.updaterVersion.empty()) out["updater_problem"] = identity.updaterProblem;
  out["icons"] = json::array();
  for (const IdentityIcon& icon : identity.icons) {
    out["icons"].push_back(json{{"width", icon.width},
                                {"height", icon.height},
                                {"bit_count", icon.bitCount},
                                {"format", icon.png ? "png" : "bitmap"},
                                {"bytes", icon.bytes}});
  }
  out["execution_level"] = identity.executionLevel.empty() ? json(nullptr) : json(identity.executionLevel);
  out["manifest"] = identity.hasManifest ? json(identity.manifest) : json(nullptr);
  if (identity.hasVersionInfo) {
    json strings = json::object();
    for (const auto& [key, value] : identity.versionStrings) strings[key] = value;
    out["version_info"] = json{
        {"file_version", identity.fileVersion}, {"product_version", identity.productVersion}, {"strings", strings}};
  } else {
    out["version_info"] = nullptr;
  }
  return out;
}

}  // namespace

Status InspectJson(const std::string& path, int codePage, std::FILE* out) {
  Status status = CheckCodePage(codePage);
  if (!status.ok()) return status;
  Bytes data;
  if (!(status = ReadWholeFile(path, data)).ok()) return status;
  JsonReport report(codePage);
  json top{{"file", path}, {"size", data.size()}, {"code_page", codePage}};
  FileKind kind = KindOf(data);
  if (kind == FileKind::kDifference) {
    top["kind"] = "difference";
    json difference;
    status = report.Difference(data.data(), data.size(), difference);
    top["difference"] = difference;
  } else if (kind == FileKind::kScript) {
    top["kind"] = "script";
    json script;
    status = report.Script(data, script);
    top["script"] = script;
  } else if (kind == FileKind::kExecutable) {
    top["kind"] = "executable";
    Package package;
    if (!(status = ReadPackage(data, package)).ok()) return Status::Fail(path + ": " + status.message());
    json entries = json::array();
    for (const PackageEntry& e : package.entries) {
      entries.push_back(json{{"name", e.name},
                             {"stored", e.stored},
                             {"data_size", e.dataSize},
                             {"script_bytes", e.decodedSize},
                             {"last_write_time", e.lastWriteTime}});
    }
    top["package"] = json{{"offset", package.offset}, {"script_size", package.totalSize}, {"entries", entries}};
    const CodeSignature signature = ReadCodeSignature(data);
    const char* signatureKinds[] = {"none", "signed", "ignored"};
    top["signature"] = json{{"kind", signatureKinds[static_cast<int>(signature.kind)]},
                            {"signer", signature.signer},
                            {"table_offset", signature.tableOffset},
                            {"table_size", signature.tableSize},
                            {"problem", signature.problem},
                            {"digest", signature.digest == CodeSignature::Digest::kMatches   ? "matches"
                                       : signature.digest == CodeSignature::Digest::kDiffers ? "differs"
                                                                                             : "unchecked"},
                            {"digest_algorithm", signature.digestName}};
    top["identity"] = IdentityJson(data);
    json script;
    status = report.Script(package.script, script);
    top["script"] = script;
  } else {
    return Status::Fail(path + " is neither an update executable, an update script nor a difference file");
  }
  top["undecodable_texts"] = report.undecodable();
  top["non_ascii_texts"] = report.nonAscii();  // they read differently in each code page
  if (!status.ok()) top["error"] = status.message();
  std::fprintf(out, "%s\n", top.dump(2, ' ', false, json::error_handler_t::replace).c_str());
  return status.ok() ? status : Status::Fail(path + ": " + status.message());
}

}  // namespace mkupdate
