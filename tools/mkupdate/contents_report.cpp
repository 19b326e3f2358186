// Inspection: recognises the file by its first bytes (MZ, DT, ORBADIFF) and prints every field a
// packager needs to understand a failed update on a player's machine.
#include "contents_report.h"

#include <cinttypes>
#include <cstring>

#include "byte_io.h"
#include "code_page.h"
#include "code_signature.h"
#include "compression.h"
#include "diff/diff_format.h"
#include "diff_applier.h"
#include "diff_file.h"
#include "executable_identity.h"
#include "file_time.h"
#include "package_reader.h"
#include "script/script_format.h"
#include "script_reader.h"

namespace mkupdate {
namespace {

// Texts decoded from the code page, quoted; bytes that do not decode are shown in hex. Whether a
// text depends on the code page is noted: the update does not say which one it was built for.
struct Decoder {
  int codePage;
  bool nonAscii = false;  // some text depends on the code page

  // The flag is raised before decoding, so a text that ends up in hex counts too, and it stays
  // raised for this decoder's later texts. If codePage cannot decode the bytes 41 FF, they come
  // out as <bytes 41 FF>, without quotes.
  std::string Shown(const std::string& bytes) {
    for (unsigned char c : bytes) nonAscii = nonAscii || c >= 0x80;
    std::string utf8;
    if (FromCodePage(bytes, codePage, utf8).ok()) return "\"" + utf8 + "\"";
    std::string hex = "<bytes";
    // Exactly a space, two hex digits and the closing zero. c has to be unsigned: a negative char
    // would widen to more digits and be cut.
    char byte[4];
    for (unsigned char c : bytes) {
      std::snprintf(byte, sizeof byte, " %02X", c);
      hex += byte;
    }
    return hex + ">";
  }
};

}  // namespace

// Walks the codes without rebuilding anything, so no old data is needed. Counting stops at the end
// code, at an unknown code or at a copy whose operands are cut short; only the first sets
// complete, and the counts up to there stand. Bytes after the end code are ignored.
StreamCounts CountCommands(const uint8_t* p, size_t size) {
  StreamCounts counts;
  size_t pos = 0;
  while (pos < size) {
    uint8_t code = p[pos++];
    if (code == diff::kEnd) {
      counts.complete = true;
      break;
    }
    // A literal's code is its own length: code 5 counts 5 bytes and skips them. A run longer than
    // the rest still counts in full; pos then passes size, which ends the loop with complete
    // false.
    if (code <= diff::kMaxLiteral) {
      counts.literalBytes += code;
      ++counts.literalCommands;
      pos += code;
      continue;
    }
    if (code < diff::kCopyUshortUbyte || code > diff::kCopyIntInt) break;
    size_t operands = diff::kCopyOperandBytes[code - diff::kCopyUshortUbyte];
    if (size - pos < operands) break;
    // The old offset comes first, 4 bytes from kCopyIntUbyte on and 2 below it, so q lands on the
    // length.
    const uint8_t* q = p + pos + (code >= diff::kCopyIntUbyte ? 4 : 2);
    // The codes repeat in threes by the width of the length: form 0 is one byte, 1 is two and 2 is
    // four, high byte first.
    int form = (code - diff::kCopyUshortUbyte) % 3;
    counts.copiedBytes += form == 0 ? q[0] : form == 1 ? GetBe16(q) : GetBe32(q);
    ++counts.copies;
    pos += operands;
  }
  return counts;
}

namespace {

Status PrintDifference(const uint8_t* data, size_t size, Decoder& decoder, const char* indent, std::FILE* out) {
  delta::DiffFileInfo info;
  Status status = delta::ReadDiffFile(data, size, info);
  if (!status.ok()) {
    std::fprintf(out, "%sunreadable difference: %s\n", indent, status.message().c_str());
    return Status::Fail("unreadable difference file: " + status.message());
  }
  std::fprintf(out, "%sversion %u, target %s\n", indent, info.version, decoder.Shown(info.targetName).c_str());
  std::fprintf(out, "%sold %u bytes CRC %08X, new %u bytes CRC %08X, new time %s\n", indent, info.oldSize, info.oldCrc,
               info.newSize, info.newCrc, FormatFileTime(info.newTime).c_str());
  if (info.toolData.encoderRevision != 0) {
    std::fprintf(out, "%smade by encoder revision %u, cost profile %u, search tail %u\n", indent,
                 info.toolData.encoderRevision, info.toolData.profile, info.toolData.searchTail);
  }
  StreamCounts counts = CountCommands(data + info.streamOffset, size - info.streamOffset);
  std::fprintf(out, "%scommands: %zu copies of %" PRIu64 " bytes, %zu literal runs of %zu bytes%s\n", indent,
               counts.copies, counts.copiedBytes, counts.literalCommands, counts.literalBytes,
               counts.complete ? "" : "; the stream is cut short or holds a refused code");
  if (!counts.complete) return Status::Fail("the difference's command stream is cut short or holds a refused code");
  return Status();
}

Status PrintScript(const Bytes& script, Decoder& decoder, std::FILE* out) {
  ParsedScript parsed;
  Status status = ParseScript(script.data(), script.size(), parsed);
  if (!status.ok()) {
    std::fprintf(out, "script: %zu bytes, unreadable: %s\n", script.size(), status.message().c_str());
    return Status::Fail("unreadable update script: " + status.message());
  }
  std::fprintf(out, "script: %zu bytes (texts read in code page %d)\n", script.size(), decoder.codePage);
  std::fprintf(out, "  flags 0x%02X%s\n", parsed.flags,
               (parsed.flags & script::kFlagSelfRemoval) ? " (self-removal)" : "");
  std::fprintf(out, "  patch-level slot %d, required patch level %u%s, new patch level %u\n", parsed.patchLevelSlot,
               parsed.requiredPatchLevel, parsed.requiredPatchLevel == 0 ? " (not checked)" : "", parsed.newPatchLevel);
  for (int i = 0; i < 6; ++i) {
    std::fprintf(out, "  %s: %s\n", kScriptTextNames[i],
                 parsed.texts[i].empty() ? "(none)" : decoder.Shown(parsed.texts[i]).c_str());
  }
  std::fprintf(out, "file records: %zu\n", parsed.files.size());
  for (size_t i = 0; i < parsed.files.size(); ++i) {
    const ScriptFileRecord& r = parsed.files[i];
    std::string op = FileOperationName(r.operation);
    std::fprintf(out, "  %zu. %-7s %s  (operation 0x%02X, %u data bytes", i + 1, op.c_str(),
                 decoder.Shown(r.name).c_str(), r.operation, r.dataSize);
    if (op == "write") std::fprintf(out, ", time %s", FormatFileTime(r.time).c_str());
    std::fprintf(out, ")\n");
    if (op == "patch") {
      Status difference = PrintDifference(script.data() + r.dataOffset, r.dataSize, decoder, "       ", out);
      if (!difference.ok() && status.ok())
        status = Status::Fail("file record " + std::to_string(i + 1) + ": " + difference.message());
    }
  }
  std::fprintf(out, "registry records: %zu\n", parsed.registry.size());
  for (size_t i = 0; i < parsed.registry.size(); ++i) {
    const ScriptRegistryRecord& r = parsed.registry[i];
    bool sets = r.operation & (script::kOpWrite | script::kOpPatch);
    bool removes = !sets && (r.operation & script::kOpDelete);
    std::string what = sets ? "set" : removes ? "delete" : "none";
    std::fprintf(out, "  %zu. %-6s key %s value %s", i + 1, what.c_str(), decoder.Shown(r.key).c_str(),
                 decoder.Shown(r.name).c_str());
    if (sets && r.valueType == script::kValueString) {
      std::fprintf(out, " = string %s", decoder.Shown(r.text).c_str());
    } else if (sets && r.valueType == script::kValueNumber) {
      std::fprintf(out, " = number %u", r.value);
    } else if (sets) {
      std::fprintf(out, " = unknown type %u", r.valueType);
    }
    std::fprintf(out, "\n");
  }
  if (parsed.end != script.size()) {
    std::fprintf(out, "%zu bytes after the last record (not read by the updater)\n", script.size() - parsed.end);
  }
  return status;
}

void PrintIdentity(const Bytes& data, std::FILE* out) {
  ExecutableIdentity identity;
  Status status = ReadExecutableIdentity(data, identity);
  if (!status.ok()) {
    std::fprintf(out, "identity: unreadable: %s\n", status.message().c_str());
    return;
  }
  if (identity.updaterVersion.empty()) {
    std::fprintf(out, "updater: none of this project's (%s)\n", identity.updaterProblem.c_str());
  } else {
    std::fprintf(out, "updater: %s\n", identity.updaterVersion.c_str());
  }
  if (identity.hasManifest) {
    std::fprintf(out, "execution level: %s (manifest of %u bytes)\n",
                 identity.executionLevel.empty() ? "none requested" : identity.executionLevel.c_str(),
                 identity.manifestBytes);
  } else {
    std::fprintf(out, "execution level: no manifest\n");
  }
  std::fprintf(out, "icon: %zu image%s%s", identity.icons.size(), identity.icons.size() == 1 ? "" : "s",
               identity.icons.empty() ? "\n" : ":");
  for (size_t i = 0; i < identity.icons.size(); ++i) {
    const IdentityIcon& icon = identity.icons[i];
    std::fprintf(out, "%s %ux%u %u-bit %s", i == 0 ? "" : ",", icon.width, icon.height, icon.bitCount,
                 icon.png ? "PNG" : "bitmap");
    if (i + 1 == identity.icons.size()) std::fprintf(out, "\n");
  }
  if (!identity.hasVersionInfo) {
    std::fprintf(out, "version information: none\n");
    return;
  }
  std::fprintf(out, "version information: file version %s, product version %s\n",
               identity.fileVersion.empty() ? "(none)" : identity.fileVersion.c_str(),
               identity.productVersion.empty() ? "(none)" : identity.productVersion.c_str());
  for (const auto& [key, value] : identity.versionStrings) {
    std::fprintf(out, "  %s: \"%s\"\n", key.c_str(), value.c_str());
  }
}

}  // namespace

Status Inspect(const std::string& path, int codePage, std::FILE* out, bool* nonAscii) {
  Status status = CheckCodePage(codePage);
  if (!status.ok()) return status;
  Bytes data;
  if (!(status = ReadWholeFile(path, data)).ok()) return status;
  Decoder decoder{codePage};
  FileKind kind = KindOf(data);
  if (kind == FileKind::kDifference) {
    std::fprintf(out, "difference file %s: %zu bytes\n", path.c_str(), data.size());
    status = PrintDifference(data.data(), data.size(), decoder, "  ", out);
  } else if (kind == FileKind::kScript) {
    std::fprintf(out, "update script %s\n", path.c_str());
    status = PrintScript(data, decoder, out);
  } else if (kind == FileKind::kExecutable) {
    const std::string signature = DescribeSignature(ReadCodeSignature(data));
    Package package;
    if (!(status = ReadPackage(data, package)).ok()) {
      return Status::Fail(path + ": " + status.message() + " (" + signature + ")");
    }
    std::fprintf(out, "update executable %s: %zu bytes, package at offset %u\n", path.c_str(), data.size(),
                 package.offset);
    std::fprintf(out, "signature: %s\n", signature.c_str());
    PrintIdentity(data, out);
    std::fprintf(out, "package: %zu entries, script size in the directory %u%s\n", package.entries.size(),
                 package.totalSize, package.totalSize == package.script.size() ? "" : " (differs from the entries)");
    for (size_t i = 0; i < package.entries.size(); ++i) {
      const PackageEntry& e = package.entries[i];
      std::fprintf(out, "  %zu. %s  %s, %u bytes in the package, %u script bytes, written %s\n", i + 1, e.name.c_str(),
                   e.stored ? "stored" : "container", e.dataSize, e.decodedSize,
                   FormatFileTime(e.lastWriteTime).c_str());
    }
    status = PrintScript(package.script, decoder, out);
  } else {
    return Status::Fail(path + " is neither an update executable, an update script nor a difference file");
  }
  if (nonAscii != nullptr) *nonAscii = decoder.nonAscii;
  return status.ok() ? status : Status::Fail(path + ": " + status.message());
}

// Each test checks the size before it reads, so empty or one-byte data falls through to kOther.
FileKind KindOf(const Bytes& data) {
  if (data.size() >= sizeof(diff::kMagic) && std::memcmp(data.data(), diff::kMagic, sizeof(diff::kMagic)) == 0) {
    return FileKind::kDifference;
  }
  if (data.size() >= 2 && GetLe16(data.data()) == script::kScriptSignature) return FileKind::kScript;
  if (data.size() >= 2 && data[0] == 'M' && data[1] == 'Z') return FileKind::kExecutable;
  return FileKind::kOther;
}

}  // namespace mkupdate
