// Script parsing with bounds checks on every length.
#include "script_reader.h"

#include <cstddef>

#include "byte_io.h"
#include "script/script_format.h"

namespace mkupdate {

const char* const kScriptTextNames[6] = {"product key",        "mutex list", "follow-up program",
                                         "completion message", "error note", "confirmation question"};

namespace {

// Walks a borrowed buffer from front to back; the buffer must outlive the cursor and the pointers
// Take hands out. A failed Take leaves the position where it was, and pos_ never passes size_.
class Cursor {
 public:
  Cursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Take(size_t n, const uint8_t*& p) {
    // Compares with the bytes left instead of computing pos_ + n, which could wrap for a large n.
    // The subtraction cannot wrap, because pos_ is at most size_.
    if (size_ - pos_ < n) return false;
    p = data_ + pos_;
    pos_ += n;
    return true;
  }
  // Copies the bytes as they are, zero bytes included; a length of 0 gives an empty string.
  bool TakeText(size_t n, std::string& out) {
    const uint8_t* p;
    if (!Take(n, p)) return false;
    out.assign(reinterpret_cast<const char*>(p), n);
    return true;
  }
  size_t pos() const { return pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

// The order of the tests decides when several bits are set: write together with delete gives
// "write".
std::string FileOperationName(uint8_t operation) {
  if (operation & script::kOpWrite) return "write";
  if (operation & script::kOpReplace) return "replace";
  if (operation & script::kOpDelete) return "delete";
  if (operation & script::kOpPatch) return "patch";
  return "none";
}

Status ParseScript(const uint8_t* data, size_t size, ParsedScript& out) {
  out = ParsedScript();
  Cursor cursor(data, size);
  const uint8_t* h;
  if (!cursor.Take(sizeof(script::Header), h)) return Status::Fail("script shorter than its 38-byte header");
  if (GetLe16(h + offsetof(script::Header, signature)) != script::kScriptSignature) {
    return Status::Fail("script does not begin with the signature DT");
  }
  if (GetLe16(h + offsetof(script::Header, headerSize)) != sizeof(script::Header)) {
    return Status::Fail("script header size is not 38");
  }
  out.flags = h[offsetof(script::Header, flags)];
  out.patchLevelSlot = static_cast<int32_t>(GetLe32(h + offsetof(script::Header, patchLevelSlot)));
  out.requiredPatchLevel = GetLe32(h + offsetof(script::Header, requiredPatchLevel));
  out.newPatchLevel = GetLe32(h + offsetof(script::Header, newPatchLevel));
  const size_t lengths[6] = {GetLe16(h + offsetof(script::Header, productKeyNameLength)),
                             GetLe16(h + offsetof(script::Header, mutexListLength)),
                             GetLe16(h + offsetof(script::Header, followUpProgramLength)),
                             GetLe16(h + offsetof(script::Header, completionMessageLength)),
                             GetLe16(h + offsetof(script::Header, errorNoteLength)),
                             GetLe16(h + offsetof(script::Header, confirmationQuestionLength))};
  for (int i = 0; i < 6; ++i) {
    if (!cursor.TakeText(lengths[i], out.texts[i])) {
      return Status::Fail(std::string("script ends inside its ") + kScriptTextNames[i]);
    }
  }
  size_t fileCount = GetLe16(h + offsetof(script::Header, fileRecordCount));
  size_t registryCount = GetLe16(h + offsetof(script::Header, registryRecordCount));
  for (size_t i = 0; i < fileCount; ++i) {
    std::string where = "file record " + std::to_string(i + 1);
    const uint8_t* r;
    if (!cursor.Take(sizeof(script::FileRecordHeader), r)) return Status::Fail("script ends before " + where);
    if (GetLe16(r) != script::kFileRecordSignature) return Status::Fail(where + " does not begin with FT");
    if (GetLe16(r + 2) != sizeof(script::FileRecordHeader))
      return Status::Fail(where + " has a header size other than 20");
    ScriptFileRecord record;
    record.operation = r[offsetof(script::FileRecordHeader, operation)];
    record.dataSize = GetLe32(r + offsetof(script::FileRecordHeader, dataSize));
    record.time = GetLe64(r + offsetof(script::FileRecordHeader, time));
    if (!cursor.TakeText(GetLe16(r + offsetof(script::FileRecordHeader, nameLength)), record.name)) {
      return Status::Fail("script ends inside the name of " + where);
    }
    record.dataOffset = cursor.pos();
    const uint8_t* ignored;
    if (!cursor.Take(record.dataSize, ignored)) return Status::Fail("script ends inside the data of " + where);
    out.files.push_back(std::move(record));
  }
  for (size_t i = 0; i < registryCount; ++i) {
    std::string where = "registry record " + std::to_string(i + 1);
    const uint8_t* r;
    if (!cursor.Take(sizeof(script::RegistryRecordHeader), r)) return Status::Fail("script ends before " + where);
    if (GetLe16(r) != script::kRegRecordSignature) return Status::Fail(where + " does not begin with RT");
    if (GetLe16(r + 2) != sizeof(script::RegistryRecordHeader))
      return Status::Fail(where + " has a header size other than 16");
    ScriptRegistryRecord record;
    record.operation = r[offsetof(script::RegistryRecordHeader, operation)];
    record.valueType = GetLe16(r + offsetof(script::RegistryRecordHeader, valueType));
    record.value = GetLe32(r + offsetof(script::RegistryRecordHeader, value));
    if (!cursor.TakeText(GetLe16(r + offsetof(script::RegistryRecordHeader, keyNameLength)), record.key) ||
        !cursor.TakeText(GetLe16(r + offsetof(script::RegistryRecordHeader, valueNameLength)), record.name)) {
      return Status::Fail("script ends inside the names of " + where);
    }
    bool sets = record.operation & (script::kOpWrite | script::kOpPatch);
    if (sets && record.valueType == script::kValueString && !cursor.TakeText(record.value, record.text)) {
      return Status::Fail("script ends inside the string of " + where);
    }
    out.registry.push_back(std::move(record));
  }
  out.end = cursor.pos();
  return Status();
}

}  // namespace mkupdate
