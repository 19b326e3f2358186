#include "script/file_records.h"

#include "common/error_codes.h"
#include "framework/handles.h"

bool ReadExactly(HANDLE file, void* buffer, DWORD size, bool& systemFailure) {
  DWORD read = 0;
  // A short read leaves this false, so ReadRecordName records an OS error only when ReadFile
  // itself fails.
  systemFailure = ::ReadFile(file, buffer, size, &read, nullptr) == FALSE;
  return !systemFailure && read == size;
}

int ReadRecordHeader(HANDLE script, script::FileRecordHeader& header, CRunContext& run) {
  header = {};
  DWORD read = 0;
  if (!::ReadFile(script, &header, sizeof header, &read, nullptr)) {
    run.RecordLastOsError();
    return code::kFileReadHeader;
  }
  // A script that ends inside the header gives fewer bytes than the header holds.
  if (read != sizeof header || header.headerSize != read) return code::kFileHeaderSize;
  if (header.signature != script::kFileRecordSignature) return code::kFileSignature;
  return code::kOk;
}

int ReadRecordName(HANDLE script, WORD length, std::string& name, CRunContext& run) {
  CHeapBlock buffer(static_cast<SIZE_T>(length) + 1, true);
  if (!buffer.IsValid()) return code::kNoMemory;
  bool systemFailure = false;
  if (!ReadExactly(script, buffer.Get(), length, systemFailure)) {
    if (systemFailure) run.RecordLastOsError();
    return code::kFileReadName;
  }
  name = buffer.Get<char>();
  return code::kOk;
}

uint8_t ChosenOperation(uint8_t bits) {
  // The list order is the priority: kOpDelete together with kOpPatch gives kOpDelete.
  for (const uint8_t operation : {script::kOpWrite, script::kOpReplace, script::kOpDelete, script::kOpPatch}) {
    if ((bits & operation) != 0) return operation;
  }
  return 0;
}
