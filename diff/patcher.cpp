#include "diff/patcher.h"

#include <mbstring.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/error_codes.h"
#include "common/file_replacement.h"
#include "common/paths.h"
#include "common/work_folder_names.h"
#include "common/worker_protocol.h"
#include "diff/command_stream.h"
#include "diff/diff_format.h"
#include "diff/file_checksum.h"
#include "framework/handles.h"

namespace {

constexpr DWORD kNameBufferSize = MAX_PATH;  // 259 characters and the terminator

// The size in 64 bits, so that a file of 4 GiB or more never matches a 32-bit size; an unknown
// size matches none.
uint64_t FileSize(HANDLE file) {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(file, &size)) return UINT64_MAX;
  return static_cast<uint64_t>(size.QuadPart);
}

bool FileCrc(const std::string& path, uint32_t* crc) {
  CFileChecksum checksum;
  if (!checksum.AddFile(path.c_str())) return false;
  *crc = checksum.Value();
  return true;
}

// Shares reading, so that FileCrc can open the target by its path while m_old still holds it.
HANDLE OpenForReading(const std::string& path) {
  return ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// The state of one call: made once, with the command stream's blocks, and discarded afterwards.
class CDifferencePatcher {
 public:
  CDifferencePatcher(CRunContext& run, HWND progressWindow, UINT progressMessage)
      : m_run(run),
        m_progressWindow(progressWindow),
        m_progressMessage(progressMessage),
        m_stream(progressWindow, progressMessage) {}
  virtual ~CDifferencePatcher() = default;
  CDifferencePatcher(const CDifferencePatcher&) = delete;
  CDifferencePatcher& operator=(const CDifferencePatcher&) = delete;

  int Apply(const char* targetPath, const char* differencePath);

 private:
  int OpenFiles(const char* differencePath);
  int BuildResult(bool* alreadyNew);
  int ReadHeader();
  bool IsAlreadyNew() const;
  int CheckTarget() const;
  int VerifyResult();
  int PutInPlace();
  bool HasFreeSpaceFor(uint32_t bytes) const;
  void CloseFiles();
  void Post(unsigned percentage) const { PostFileProgress(m_progressWindow, m_progressMessage, percentage); }

  CRunContext& m_run;
  HWND m_progressWindow;
  UINT m_progressMessage;
  std::string m_targetPath;
  // Where the file name begins in m_targetPath; CheckTarget compares from there with the name in
  // the difference file.
  size_t m_nameStart = 0;
  // The result while it is built and verified, in the work folder.
  std::string m_tempPath;
  CHandle m_old;
  CHandle m_result;
  CHandle m_difference;
  diff::Header m_header = {};
  char m_targetName[kNameBufferSize] = {};
  // Set by BuildResult before IsAlreadyNew and CheckTarget, which both rely on it.
  uint64_t m_targetSize = 0;
  CCommandStream m_stream;
};

int CDifferencePatcher::Apply(const char* targetPath, const char* differencePath) {
  m_targetPath = targetPath;
  m_nameStart = FileNameStart(m_targetPath);
  if (const int result = OpenFiles(differencePath)) return result;

  bool alreadyNew = false;
  int result = BuildResult(&alreadyNew);
  if (result == code::kOk && !alreadyNew) result = VerifyResult();
  if (result != code::kOk || alreadyNew) {
    CloseFiles();
    ::DeleteFileA(m_tempPath.c_str());
    return result;
  }
  return PutInPlace();
}

int CDifferencePatcher::OpenFiles(const char* differencePath) {
  m_old.Attach(OpenForReading(m_targetPath));
  if (!m_old.IsValid()) {
    m_run.RecordLastOsError();
    return code::kDiffOpenTarget;
  }
  m_tempPath = AppendToFolder(m_run.m_workFolder, kPatchResultFileName);
  m_result.Attach(
      ::CreateFileA(m_tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!m_result.IsValid()) {
    m_run.RecordLastOsError();
    return code::kDiffResultFile;
  }
  m_difference.Attach(OpenForReading(differencePath));
  if (!m_difference.IsValid()) {
    m_run.RecordLastOsError();
    CloseFiles();
    ::DeleteFileA(m_tempPath.c_str());
    return code::kDiffOpenDiff;
  }
  return code::kOk;
}

int CDifferencePatcher::BuildResult(bool* alreadyNew) {
  if (const int result = ReadHeader()) return result;
  m_targetSize = FileSize(m_old.Get());
  if (IsAlreadyNew()) {
    *alreadyNew = true;
    return code::kOk;
  }
  if (const int result = CheckTarget()) return result;
  Post(10);
  if (!HasFreeSpaceFor(m_header.newSize)) return code::kDiskSpace;
  return m_stream.Run(m_difference.Get(), m_old.Get(), m_header.oldSize, m_result.Get(), m_header.newSize);
}

int CDifferencePatcher::ReadHeader() {
  DWORD read = 0;
  if (!::ReadFile(m_difference.Get(), &m_header, sizeof m_header, &read, nullptr) || read != sizeof m_header) {
    return code::kDiffHeader;
  }
  // Read byte by byte so that the file position stops right behind the terminator; a larger read
  // would swallow the first commands.
  for (DWORD i = 0; i < kNameBufferSize; ++i) {
    if (!::ReadFile(m_difference.Get(), &m_targetName[i], 1, &read, nullptr) || read != 1) return code::kDiffHeader;
    if (m_targetName[i] == '\0') return code::kOk;
  }
  // No terminator within 260 bytes: the name is longer than a path may be.
  return code::kDiffHeader;
}

bool CDifferencePatcher::IsAlreadyNew() const {
  uint32_t crc = 0;
  // The size is compared first, so the whole file is read for its CRC only when it could match. A
  // failed read counts as not new and leaves CheckTarget to report it.
  return m_targetSize == m_header.newSize && FileCrc(m_targetPath, &crc) && crc == m_header.newCrc;
}

// The cheap comparisons come first and the CRC, which reads the whole target, last. Each mismatch
// has its own code, so their order also decides which one is reported.
int CDifferencePatcher::CheckTarget() const {
  if (std::memcmp(m_header.magic, diff::kMagic, sizeof diff::kMagic) != 0) return code::kDiffHeader;
  if (m_header.version > diff::kMaxVersion) return code::kDiffVersion;
  // Case is ignored, as Windows does for file names: "GAME.DAT" matches "game.dat".
  if (::lstrcmpiA(m_targetName, m_targetPath.c_str() + m_nameStart) != 0) return code::kDiffTargetName;
  if (m_targetSize != m_header.oldSize) return code::kDiffOldSize;
  uint32_t crc = 0;
  if (!FileCrc(m_targetPath, &crc)) return code::kDiffTargetCrcRead;
  if (crc != m_header.oldCrc) return code::kDiffOldCrc;
  return code::kOk;
}

int CDifferencePatcher::VerifyResult() {
  m_old.Close();
  // A flush that fails means the result may not be on the disk; the reads below would not see it.
  const bool flushed = ::FlushFileBuffers(m_result.Get()) != FALSE;
  // Closed before the checks, because a handle without sharing would keep them from opening the
  // file again.
  m_result.Close();
  m_difference.Close();
  if (!flushed) return code::kDiffWrite;
  {
    // The block closes this handle before the file is opened without sharing further down.
    CHandle result(OpenForReading(m_tempPath));
    if (!result.IsValid()) return code::kDiffResultFile;
    if (FileSize(result.Get()) != m_header.newSize) return code::kDiffNewSize;
  }
  uint32_t crc = 0;
  if (!FileCrc(m_tempPath, &crc)) return code::kDiffResultCrcRead;
  if (crc != m_header.newCrc) return code::kDiffNewCrc;
  // Opened again just for the time stamp, after all writing is done, since a later write would
  // replace the time.
  CHandle result(::CreateFileA(m_tempPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!result.IsValid()) return code::kDiffResultFile;
  FILETIME newTime;
  // FILETIME holds two 32-bit halves: 0x0000000500000007 gives high 5 and low 7.
  newTime.dwLowDateTime = static_cast<DWORD>(m_header.newTime);
  newTime.dwHighDateTime = static_cast<DWORD>(m_header.newTime >> 32);
  if (!::SetFileTime(result.Get(), nullptr, nullptr, &newTime)) return code::kDiffSetTime;
  return code::kOk;
}

int CDifferencePatcher::PutInPlace() {
  Post(90);
  // Copied, not moved, beside the target: a new file there takes that folder's permissions,
  // where a renamed one would keep the work folder's.
  const std::string staged = StagingPathFor(m_targetPath);
  const bool isStaged = CopyToStaged(m_tempPath, staged);
  if (!isStaged) m_run.RecordLastOsError();
  ::DeleteFileA(m_tempPath.c_str());
  if (!isStaged) return code::kDiffStage;
  if (!ReplaceInOneStep(staged, m_targetPath)) return code::kDiffReplaceTarget;
  Post(95);
  uint32_t crc = 0;
  if (!FileCrc(m_targetPath, &crc)) return code::kDiffFinalCrcRead;
  if (crc != m_header.newCrc) return code::kDiffFinalCrc;
  return code::kOk;
}

bool CDifferencePatcher::HasFreeSpaceFor(uint32_t bytes) const {
  char drive[_MAX_DRIVE] = {};
  _splitpath(m_run.m_workFolder.c_str(), drive, nullptr, nullptr, nullptr);
  ULARGE_INTEGER freeToCaller;
  if (!::GetDiskFreeSpaceExA(drive, &freeToCaller, nullptr, nullptr)) return false;
  return freeToCaller.QuadPart > bytes;
}

void CDifferencePatcher::CloseFiles() {
  m_old.Close();
  m_result.Close();
  m_difference.Close();
}

}  // namespace

int ApplyDifference(const char* targetPath, const char* differencePath, CRunContext& run, HWND progressWindow,
                    UINT progressMessage) {
  std::unique_ptr<CDifferencePatcher> patcher(new (std::nothrow)
                                                  CDifferencePatcher(run, progressWindow, progressMessage));
  if (!patcher) return code::kNoMemory;
  return patcher->Apply(targetPath, differencePath);
}
