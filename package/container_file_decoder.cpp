// Decoding a block container file into memory or into another file.
#include "framework/handles.h"
#include "package/container_format.h"
#include "package/xpkd.h"

namespace {

// Written to the destination per WriteFile call.
constexpr DWORD kWritePiece = 4096;

HANDLE OpenSource(LPCSTR path) {
  return ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The file's size; false when it cannot be read or does not fit in 32 bits.
bool GetSourceSize(HANDLE file, DWORD& size) {
  DWORD high = 0;
  size = ::GetFileSize(file, &high);
  return size != INVALID_FILE_SIZE && high == 0;
}

// One ReadFile of exactly size bytes; a short read counts as a failure.
bool ReadWhole(HANDLE file, void* buffer, DWORD size) {
  DWORD read = 0;
  return ::ReadFile(file, buffer, size, &read, nullptr) && read == size;
}

bool WriteInPieces(HANDLE file, const BYTE* bytes, DWORD size) {
  for (DWORD done = 0; done < size;) {
    const DWORD piece = size - done < kWritePiece ? size - done : kWritePiece;
    DWORD written = 0;
    if (!::WriteFile(file, bytes + done, piece, &written, nullptr) || written != piece) return false;
    done += piece;
  }
  return true;
}

// Everything of XPKD_FileDecode but the deletion of the destination on failure; every handle and
// buffer is released when it returns.
int DecodeFileToFile(LPCSTR sourcePath, LPCSTR destinationPath, HWND window, UINT message) {
  CHandle source(OpenSource(sourcePath));
  if (!source.IsValid()) return container::kSourceFile;
  DWORD size = 0;
  if (!GetSourceSize(source.Get(), size)) return container::kSourceFile;
  CHandle destination(::CreateFileA(destinationPath, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!destination.IsValid()) return container::kDestinationFile;
  CHeapBlock contents(size, false);
  if (!contents.IsValid()) return container::kNoMemory;
  if (!ReadWhole(source.Get(), contents.Get(), size)) return container::kSourceFile;
  source.Close();

  void* decodedBuffer = nullptr;
  DWORD decodedSize = 0;
  const int result = XPKD_MemoryDecode(contents.Get(), size, &decodedBuffer, &decodedSize, window, message);
  CHeapBlock decoded(decodedBuffer);  // the process heap, as XPKD_Free releases it
  contents.Free();
  if (result != container::kOk) return result;
  if (!WriteInPieces(destination.Get(), decoded.Get(), decodedSize)) return container::kDestinationFile;
  return container::kOk;
}

}  // namespace

int WINAPI XPKD_Decode(LPCSTR path, void** decoded, DWORD* decodedSize, HWND window, UINT message) {
  if (path == nullptr || decoded == nullptr || decodedSize == nullptr) return container::kBadArgument;
  CHandle source(OpenSource(path));
  if (!source.IsValid()) return container::kSourceFile;
  DWORD size = 0;
  if (!GetSourceSize(source.Get(), size)) return container::kSourceFile;
  CHeapBlock contents(size, false);
  if (!contents.IsValid()) return container::kNoMemory;
  if (!ReadWhole(source.Get(), contents.Get(), size)) return container::kSourceFile;
  source.Close();
  return XPKD_MemoryDecode(contents.Get(), size, decoded, decodedSize, window, message);
}

int WINAPI XPKD_FileDecode(LPCSTR source, LPCSTR destination, HWND window, UINT message) {
  if (source == nullptr || destination == nullptr) return container::kBadArgument;
  const int result = DecodeFileToFile(source, destination, window, message);
  // No partial or stale destination is left behind, whoever made it.
  if (result != container::kOk) ::DeleteFileA(destination);
  return result;
}
