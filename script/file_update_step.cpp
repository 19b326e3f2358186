#include "script/file_update_step.h"

#include <algorithm>
#include <string>

#include "common/error_codes.h"
#include "common/file_replacement.h"
#include "common/paths.h"
#include "common/resource_ids.h"
#include "common/work_folder_names.h"
#include "common/worker_protocol.h"
#include "framework/file_status.h"
#include "framework/handles.h"
#include "framework/string_table.h"
#include "script/file_records.h"
#include "script/product_key.h"
#include "script/record_name_check.h"
#include "script/script_format.h"
#include "script/update_worker.h"

namespace {

constexpr DWORD kPieceSize = 0xA00000;  // 10 MiB: the most memory a record's data may take
constexpr DWORD kRetryPause = 3000;

// What one record's operation works on.
struct FileRecord {
  CUpdateWorker& worker;
  HANDLE script;
  const script::FileRecordHeader& header;
  const std::string& target;
  const std::string& tempPath;
};

// Deletes the temporary data file when the operation is over, whatever its outcome.
class CTempDataFile {
 public:
  explicit CTempDataFile(const std::string& path) : m_path(path) {}
  ~CTempDataFile() { ::DeleteFileA(m_path.c_str()); }
  CTempDataFile(const CTempDataFile&) = delete;
  CTempDataFile& operator=(const CTempDataFile&) = delete;

 private:
  const std::string& m_path;
};

void ClearReadOnly(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    ::SetFileAttributesA(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
}

// Streams the record's data from the script into the temporary data file, piece by piece.
int CopyRecordData(const FileRecord& record) {
  const DWORD size = record.header.dataSize;
  const DWORD pieceSize = std::min(size, kPieceSize);
  CHeapBlock buffer(pieceSize, true);
  if (!buffer.IsValid()) return code::kNoMemory;
  CHandle file(::CreateFileA(record.tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.IsValid()) return code::kFileCreateTemp;
  for (DWORD remaining = size; remaining > 0;) {
    const DWORD piece = std::min(pieceSize, remaining);
    bool systemFailure = false;
    // A short piece is never written: the file receives only bytes read from the script.
    if (!ReadExactly(record.script, buffer.Get(), piece, systemFailure)) return code::kFileReadData;
    DWORD written = 0;
    if (!::WriteFile(file.Get(), buffer.Get(), piece, &written, nullptr) || written != piece) {
      return code::kFileWriteTemp;
    }
    remaining -= piece;
  }
  return code::kOk;
}

// Gives the file the record's time as its last-write time, to whole seconds. A time that cannot
// be converted comes out as 0, and the file keeps the times it has.
void StampRecordTime(const std::string& path, uint64_t recordTime) {
  CFileStatus status;
  CFile::GetStatus(path.c_str(), status);
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(recordTime);
  time.dwHighDateTime = static_cast<DWORD>(recordTime >> 32);
  status.m_mtime = CTime(time);
  CFile::SetStatus(path.c_str(), status);
}

// Puts the temporary data file in place of the target: first copied into a new file beside the
// target, made there so that it gets the permissions of the target's folder, then one rename over
// the target, so that the target is at every moment its old form or its new one. A copy that
// fails part way leaves nothing beside the target.
class CTargetReplacement {
 public:
  explicit CTargetReplacement(const FileRecord& record) : m_record(record), m_staged(StagingPathFor(record.target)) {}
  // A new form that never reached its target is not left beside it.
  ~CTargetReplacement() {
    if (m_isStaged && !m_done) ::DeleteFileA(m_staged.c_str());
  }
  CTargetReplacement(const CTargetReplacement&) = delete;
  CTargetReplacement& operator=(const CTargetReplacement&) = delete;

  // On failure the failing call's error is recorded at once: the retry question comes after.
  bool TryOnce() {
    if (!m_isStaged) {
      m_isStaged = CopyToStaged(m_record.tempPath, m_staged);
      if (!m_isStaged) {
        m_record.worker.Run().RecordLastOsError();
        return false;
      }
    }
    m_done = ReplaceInOneStep(m_staged, m_record.target);
    if (!m_done) m_record.worker.Run().RecordLastOsError();
    return m_done;
  }

 private:
  const FileRecord& m_record;
  const std::string m_staged;
  bool m_isStaged = false;
  bool m_done = false;
};

// Tries until the target is replaced or the user gives up on the retry question; false when
// given up.
bool PutOntoTarget(const FileRecord& record, const char* caption) {
  CTargetReplacement replacement(record);
  while (!replacement.TryOnce()) {
    ::Sleep(kRetryPause);
    const std::string question = LoadStringById(IDS_RETRY_QUESTION);
    if (::MessageBoxA(nullptr, question.c_str(), caption, MB_YESNO) != IDYES) return false;
  }
  return true;
}

int Write(const FileRecord& record) {
  if (const int result = CopyRecordData(record)) return result;
  CTempDataFile tempFile(record.tempPath);
  PostFileProgress(record.worker, 20);
  PostFileProgress(record.worker, 40);
  if (!CreatePathFolders(record.target)) return code::kFileCreateFolder;
  PostFileProgress(record.worker, 60);
  StampRecordTime(record.tempPath, record.header.time);
  if (!PutOntoTarget(record, LoadStringById(IDS_CAPTION_CONFIRM).c_str())) return code::kFileCopy;
  PostFileProgress(record.worker, 80);
  return code::kOk;
}

int Replace(const FileRecord& record) {
  CFileStatus status;
  if (!CFile::GetStatus(record.target.c_str(), status)) return code::kReplaceTargetMissing;
  if (const int result = CopyRecordData(record)) return result;
  CTempDataFile tempFile(record.tempPath);
  PostFileProgress(record.worker, 20);
  PostFileProgress(record.worker, 40);
  PostFileProgress(record.worker, 60);
  if (!PutOntoTarget(record, "")) return code::kFileCopy;
  PostFileProgress(record.worker, 80);
  return code::kOk;
}

int Delete(const FileRecord& record) {
  PostFileProgress(record.worker, 50);
  // A file that is already gone is what the record asks for.
  ::DeleteFileA(record.target.c_str());
  return code::kOk;
}

int Patch(const FileRecord& record) {
  if (const int result = CopyRecordData(record)) return result;
  CTempDataFile tempFile(record.tempPath);
  return record.worker.ApplyDifference()(record.target.c_str(), record.tempPath.c_str(), record.worker.Run(),
                                         record.worker.m_hWnd, record.worker.m_message);
}

int CarryOut(const FileRecord& record) {
  switch (ChosenOperation(record.header.operation)) {
    case script::kOpWrite:
      return Write(record);
    case script::kOpReplace:
      return Replace(record);
    case script::kOpDelete:
      return Delete(record);
    case script::kOpPatch:
      return Patch(record);
    default:
      return code::kFileNoOperation;
  }
}

int RunFileRecord(CUpdateWorker& worker, HANDLE script, DWORD index) {
  script::FileRecordHeader header;
  if (const int result = ReadRecordHeader(script, header, worker.Run())) return result;
  // With no name of its own, a record acts on the previous record's name.
  if (header.nameLength > 0) {
    std::string name;
    if (const int result = ReadRecordName(script, header.nameLength, name, worker.Run())) return result;
    worker.m_currentFileName = name;
  }

  std::string installFolder;
  if (const int result = LookUpInstallFolder(worker, installFolder)) return result;
  // Checked again for every record: the install folder is looked up anew each time.
  std::string target;
  if (!TargetForName(installFolder, worker.m_currentFileName, ChosenOperation(header.operation), target)) {
    return code::kFileUnsafeName;
  }
  const std::string tempPath = AppendToFolder(worker.Run().m_workFolder, kRecordDataFileName);

  ClearReadOnly(target);
  HandshakeFileRecordStart(worker, index);
  if (const int result = CarryOut({worker, script, header, target, tempPath})) return result;
  HandshakeFileRecordDone(worker);
  return code::kOk;
}

}  // namespace

int RunFileUpdateStep(CUpdateWorker& worker, HANDLE script) {
  const DWORD count = worker.m_settings.fileRecordCount;
  if (count == 0) return code::kOk;
  // An update that could never complete changes nothing.
  if (const int result = CheckEveryRecordName(worker, script)) return result;
  for (DWORD index = 1; index <= count; ++index) {
    if (const int result = RunFileRecord(worker, script, index)) return result;
  }
  return code::kOk;
}
