#include "package/extraction_job.h"

#include <cstdint>
#include <string>

#include "common/error_codes.h"
#include "common/own_executable.h"
#include "common/paths.h"
#include "common/work_folder_names.h"
#include "common/worker_protocol.h"
#include "framework/handles.h"
#include "package/archive_format.h"
#include "package/container_decoder.h"
#include "package/extraction_worker.h"
#include "package/output_file.h"
#include "package/package_offset.h"
#include "package/reusable_buffer.h"

namespace {

// The two buffers every entry of a package goes through: its data as stored, and decoded.
struct EntryBuffers {
  CReusableBuffer stored;
  CReusableBuffer decoded;
};

// One ReadFile of exactly size bytes. A read that comes back short means the package was cut,
// and bytes that were never read must not be taken for data.
bool ReadExactly(HANDLE file, void* buffer, DWORD size) {
  DWORD read = 0;
  return ::ReadFile(file, buffer, size, &read, nullptr) && read == size;
}

bool WriteExactly(HANDLE file, const void* bytes, DWORD size) {
  DWORD written = 0;
  return ::WriteFile(file, bytes, size, &written, nullptr) && written == size;
}

bool SeekTo(HANDLE file, LONGLONG offset, DWORD method) {
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  return ::SetFilePointerEx(file, distance, nullptr, method) != FALSE;
}

FILETIME ToFileTime(uint64_t time) { return FILETIME{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)}; }

// The package a test names, else the running executable itself, opened by its exact wide path.
HANDLE OpenSource(const CExtractionWorker& worker) {
  if (worker.m_sourcePath.empty()) return OpenOwnExecutable();
  SECURITY_ATTRIBUTES security = {sizeof security, nullptr, TRUE};
  return ::CreateFileA(worker.m_sourcePath.c_str(), GENERIC_READ, FILE_SHARE_READ, &security, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Decodes the block container in stored into decodedBuffer; false when it is not a container
// or its stream cannot be decoded, whatever the decoder's code.
bool DecodeEntry(const BYTE* stored, DWORD storedSize, CReusableBuffer& decodedBuffer, const BYTE** decoded,
                 DWORD* decodedSize) {
  container::Header header;
  if (ReadContainerHeader(stored, storedSize, &header) != container::kOk) return false;
  BYTE* output = decodedBuffer.Reserve(header.uncompressedSize);
  if (output == nullptr) return false;
  if (InflateContainer(stored, header, output, nullptr, 0) != container::kOk) return false;
  *decoded = output;
  *decodedSize = header.uncompressedSize;
  return true;
}

// Reads the entry at the package's current position, writes it to its entry file with the
// entry's times, appends it to the script and deletes the entry file again.
int ExtractEntry(HANDLE package, HANDLE script, const std::string& workFolder, EntryBuffers& buffers) {
  archive::EntryHeader header;
  if (!ReadExactly(package, &header, sizeof header)) return code::kExtractRead;
  const DWORD nameLength = header.nameLengthAndFlags & archive::kNameLengthMask;
  if (header.signature != archive::kEntrySignature || nameLength == 0) return code::kExtractFormat;
  // The name and its terminator must fit a path.
  if (nameLength >= MAX_PATH) return code::kExtractFormat;
  char nameBuffer[MAX_PATH] = {};
  if (!ReadExactly(package, nameBuffer, nameLength)) return code::kExtractRead;
  const std::string name(nameBuffer);
  // A package is data from outside the program: nothing it names may land outside the work folder.
  if (!IsSafeRelativeName(name)) return code::kExtractFormat;

  // Read in full or refused as cut, so no byte of an earlier entry can pass for this one's.
  BYTE* stored = buffers.stored.Reserve(header.dataSize);
  if (stored == nullptr) return code::kExtractNoMemory;
  if (!ReadExactly(package, stored, header.dataSize)) return code::kExtractRead;
  const std::string entryPath = workFolder + name;
  CHandle entryFile(CreateOutputFile(entryPath));
  if (!entryFile.IsValid()) return code::kExtractCreate;

  const BYTE* bytes = stored;
  DWORD size = header.dataSize;
  if ((header.nameLengthAndFlags & archive::kStoredFlag) == 0 &&
      !DecodeEntry(stored, header.dataSize, buffers.decoded, &bytes, &size)) {
    return code::kExtractDecode;
  }

  if (!WriteExactly(entryFile.Get(), bytes, size)) return code::kExtractWrite;
  const FILETIME creation = ToFileTime(header.creationTime);
  const FILETIME lastWrite = ToFileTime(header.lastWriteTime);
  ::SetFileTime(entryFile.Get(), &creation, &lastWrite, &lastWrite);
  entryFile.Close();
  if (!WriteExactly(script, bytes, size)) return code::kExtractWrite;
  ::DeleteFileA(entryPath.c_str());
  return code::kOk;
}

// The whole extraction after the start handshake; every file is closed when it returns.
int ExtractPackage(CExtractionWorker& worker) {
  // No work folder could be made: nothing is written into whatever folder is current.
  const std::string& runFolder = worker.Run().m_workFolder;
  if (runFolder.empty()) return code::kExtractCreate;
  const std::string workFolder = AppendToFolder(runFolder, "");
  const std::string scriptPath = workFolder + kScriptFileName;
  ::DeleteFileA(scriptPath.c_str());

  CHandle package(OpenSource(worker));
  if (!package.IsValid()) return code::kExtractOpenSelf;
  if (worker.IsCancelRequested()) return code::kCancelled;

  uint32_t packageOffset = 0;
  if (const int result = ReadPackageOffset(package.Get(), packageOffset)) return result;
  archive::DirectoryHeader directory;
  if (!SeekTo(package.Get(), packageOffset, FILE_BEGIN) || !ReadExactly(package.Get(), &directory, sizeof directory)) {
    return code::kExtractRead;
  }
  if (directory.signature != archive::kDirectorySignature || directory.headerSize != sizeof directory) {
    return code::kExtractFormat;
  }
  if (worker.IsCancelRequested()) return code::kCancelled;

  CHandle script(CreateOutputFile(scriptPath));
  if (!script.IsValid()) return code::kExtractCreate;
  EntryBuffers buffers;
  for (int done = 0; done < directory.entryCount;) {
    if (worker.IsCancelRequested()) return code::kCancelled;
    if (const int result = ExtractEntry(package.Get(), script.Get(), workFolder, buffers)) return result;
    ++done;
    // A cancel during an entry takes effect once the entry is complete, before its progress.
    if (worker.IsCancelRequested()) return code::kCancelled;
    PostExtractionProgress(worker, ::MulDiv(done, 100, directory.entryCount));
  }
  return code::kOk;
}

}  // namespace

UINT __cdecl ExtractionThread(LPVOID param) {
  auto* worker = static_cast<CExtractionWorker*>(param);
  if (worker == nullptr) return 0;
  HandshakeExtractionStart(*worker);
  if (const int result = ExtractPackage(*worker)) {
    PostExtractionFailure(*worker, result);
  } else {
    PostExtractionDone(*worker);
  }
  return 0;
}
