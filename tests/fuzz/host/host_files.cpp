// Files, folders, mappings, views, threads and the heap of the host shims, in memory. Every handle, view
// and heap block is an allocation of its own, so that one the reader never releases is a leak
// the sanitizer reports, and every view is a copy of exactly its bytes, so that a read past it is
// an overflow the sanitizer reports.
#include "host_files.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>

namespace {

struct HostHandle;

// A file's bytes and the handles open on it, whose sharing decides who else may open it.
struct Contents : std::vector<uint8_t> {
  using std::vector<uint8_t>::vector;
  // Not owned. CloseHandle takes a handle out before deleting it; otherwise SharingAllows and
  // DeleteFileA would read a freed one.
  std::vector<const HostHandle*> opens;
};

// NewHandle fills the first four members by position, so their order must stay in step with it.
struct HostHandle {
  enum class Kind { kFile, kMapping, kThread, kMutex, kSearch } kind;
  // Shared, so that the bytes outlive the file's entry in Files() while a handle is open on them.
  // Null for threads, mutexes and searches.
  std::shared_ptr<Contents> file;
  // May lie past the end of the file: ReadFile then gives no bytes, and WriteFile fills the gap.
  uint64_t position = 0;
  bool writable = false;
  DWORD access = 0;
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
};

// Whether an open with this access and sharing goes with those already open, as Windows decides.
bool SharingAllows(const Contents& file, DWORD access, DWORD share) {
  // The test goes both ways: the new access against what earlier handles share, and their access
  // against what the new one shares. A handle open for writing with share 0 thus refuses a later
  // reader at the first check.
  for (const HostHandle* open : file.opens) {
    if ((access & GENERIC_READ) != 0 && (open->share & FILE_SHARE_READ) == 0) return false;
    if ((access & GENERIC_WRITE) != 0 && (open->share & FILE_SHARE_WRITE) == 0) return false;
    if ((open->access & GENERIC_READ) != 0 && (share & FILE_SHARE_READ) == 0) return false;
    if ((open->access & GENERIC_WRITE) != 0 && (share & FILE_SHARE_WRITE) == 0) return false;
  }
  return true;
}

std::map<std::string, std::shared_ptr<Contents>>& Files() {
  // Never destroyed, so the table stays usable while other static objects are torn down.
  static auto* files = new std::map<std::string, std::shared_ptr<Contents>>;
  return *files;
}

std::set<std::string>& Folders() {
  static auto* folders = new std::set<std::string>;
  return *folders;
}

thread_local DWORD lastError = 0;
// The slots of the one thread that a fuzz target runs on.
LPVOID tlsSlots[4];
// Only counts up, so a slot number is never handed out twice.
DWORD tlsSlotsTaken = 0;

// Gives nullptr for the two invalid values and for a handle of another kind. Anything else is
// dereferenced, so it must be a live handle made by NewHandle.
HostHandle* AsKind(HANDLE handle, HostHandle::Kind kind) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  auto* host = static_cast<HostHandle*>(handle);
  return host->kind == kind ? host : nullptr;
}

// Leaves access at 0 and sharing at its default. Those who open files set what they need and enter
// the handle in the file's opens themselves.
HANDLE NewHandle(HostHandle::Kind kind, std::shared_ptr<Contents> file, bool writable) {
  return new HostHandle{kind, std::move(file), 0, writable};
}

}  // namespace

namespace host {

// Only the names go at once; a handle still open keeps its bytes until it is closed.
void ResetFiles() {
  Files().clear();
  Folders().clear();
}

void PutFile(const std::string& path, const uint8_t* data, size_t size) {
  // A path already present gets new contents, while handles open on the old ones go on seeing the
  // old bytes.
  Files()[path] = std::make_shared<Contents>(data, data + size);
}

// Borrowed from the table, and valid until the path is deleted, replaced or reset. A missing file
// gives nullptr, an empty one an empty vector.
const std::vector<uint8_t>* FileBytes(const std::string& path) {
  const auto found = Files().find(path);
  return found == Files().end() ? nullptr : found->second.get();
}

std::vector<std::string> FilePaths() {
  std::vector<std::string> paths;
  for (const auto& file : Files()) paths.push_back(file.first);
  return paths;
}

// Copies the bytes into a file without a path: FileBytes and CreateFileA cannot find it, and it
// goes with its last handle. The handle is not writable, so WriteFile refuses it.
HANDLE OpenBytes(const uint8_t* data, size_t size) {
  auto* handle = static_cast<HostHandle*>(
      NewHandle(HostHandle::Kind::kFile, std::make_shared<Contents>(data, data + size), false));
  handle->access = GENERIC_READ;
  handle->file->opens.push_back(handle);
  return handle;
}

}  // namespace host

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD error) { lastError = error; }

// The fifth call gives TLS_OUT_OF_INDEXES. The two functions below use the slot as an index
// unchecked, so it must come from a call that succeeded.
DWORD TlsAlloc() { return tlsSlotsTaken < 4 ? tlsSlotsTaken++ : 0xFFFFFFFF; }
LPVOID TlsGetValue(DWORD slot) { return tlsSlots[slot]; }
BOOL TlsSetValue(DWORD slot, LPVOID value) {
  tlsSlots[slot] = value;
  return TRUE;
}

// Only a value other than null, which the heap functions ignore. It points to no HostHandle and
// must not be passed to CloseHandle or the file functions.
HANDLE GetProcessHeap() { return reinterpret_cast<HANDLE>(intptr_t{1}); }

LPVOID HeapAlloc(HANDLE, DWORD flags, SIZE_T size) {
  // The fuzz targets' inputs name sizes up to 4 GiB; more than the sanitizer's limit is an
  // allocation that fails, as on a player's machine.
  constexpr SIZE_T kMostBytes = SIZE_T{256} << 20;
  if (size > kMostBytes) return nullptr;
  // malloc(0) may return null, which the caller would take for a failed allocation, so an empty
  // block gets one byte.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr && (flags & HEAP_ZERO_MEMORY) != 0) std::memset(block, 0, size);
  return block;
}

BOOL HeapFree(HANDLE, DWORD, LPVOID block) {
  std::free(block);
  return TRUE;
}

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, SECURITY_ATTRIBUTES*, DWORD disposition, DWORD, HANDLE) {
  auto& files = Files();
  if (Folders().count(path) != 0) {
    SetLastError(5);  // ERROR_ACCESS_DENIED
    return INVALID_HANDLE_VALUE;
  }
  auto found = files.find(path);
  if (found == files.end()) {
    // Only CREATE_ALWAYS makes a missing file; every other disposition is treated as opening one
    // that exists.
    if (disposition != CREATE_ALWAYS) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    found = files.emplace(path, std::make_shared<Contents>()).first;
  }
  Contents& file = *found->second;
  // Has to come before the clearing below, so that a refused open leaves the file's bytes as they
  // were.
  if (!SharingAllows(file, access, share)) {
    SetLastError(32);  // ERROR_SHARING_VIOLATION
    return INVALID_HANDLE_VALUE;
  }
  // Empties the bytes but not the list of opens, so handles already open see the file cut to
  // nothing and still count for sharing.
  if (disposition == CREATE_ALWAYS) file.clear();
  auto* handle =
      static_cast<HostHandle*>(NewHandle(HostHandle::Kind::kFile, found->second, (access & GENERIC_WRITE) != 0));
  handle->access = access;
  handle->share = share;
  file.opens.push_back(handle);
  return handle;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read, void*) {
  HostHandle* host = AsKind(file, HostHandle::Kind::kFile);
  if (read != nullptr) *read = 0;
  if (host == nullptr) {
    SetLastError(6);  // ERROR_INVALID_HANDLE
    return FALSE;
  }
  const uint64_t length = host->file->size();
  // A position past the end is brought back to it, so the subtraction below cannot wrap. With 10
  // bytes, position 8 and size 4, count is 2. At the end the read succeeds with 0 bytes, as
  // Windows reports the end of a file.
  const uint64_t start = host->position < length ? host->position : length;
  const DWORD count = static_cast<DWORD>(length - start < size ? length - start : size);
  if (count > 0) std::memcpy(buffer, host->file->data() + start, count);
  host->position = start + count;
  if (read != nullptr) *read = count;
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, void*) {
  HostHandle* host = AsKind(file, HostHandle::Kind::kFile);
  if (written != nullptr) *written = 0;
  if (host == nullptr || !host->writable) {
    SetLastError(5);
    return FALSE;
  }
  Contents& bytes = *host->file;
  // Grows the file but never shrinks it, and resize fills a gap with zeros: 2 bytes written at
  // position 6 of a 4-byte file make it 8 long, with bytes 4 and 5 zero.
  if (bytes.size() < host->position + size) bytes.resize(host->position + size);
  if (size > 0) std::memcpy(bytes.data() + host->position, buffer, size);
  host->position += size;
  if (written != nullptr) *written = size;
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* position, DWORD method) {
  HostHandle* host = AsKind(file, HostHandle::Kind::kFile);
  if (host == nullptr) return FALSE;
  // Any method but FILE_BEGIN and FILE_CURRENT counts from the end: in a file of 10 bytes a
  // distance of -4 gives position 6, and -12 is refused.
  const int64_t base = method == FILE_BEGIN     ? 0
                       : method == FILE_CURRENT ? static_cast<int64_t>(host->position)
                                                : static_cast<int64_t>(host->file->size());
  // Past the end is allowed, before the start is not.
  if (distance.QuadPart < -base) {
    SetLastError(131);  // ERROR_NEGATIVE_SEEK
    return FALSE;
  }
  host->position = static_cast<uint64_t>(base + distance.QuadPart);
  if (position != nullptr) position->QuadPart = static_cast<LONGLONG>(host->position);
  return TRUE;
}

DWORD GetFileSize(HANDLE file, LPDWORD high) {
  HostHandle* host = AsKind(file, HostHandle::Kind::kFile);
  if (host == nullptr) return INVALID_FILE_SIZE;
  const uint64_t size = host->file->size();
  if (high != nullptr) *high = static_cast<DWORD>(size >> 32);
  return static_cast<DWORD>(size);
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
  HostHandle* host = AsKind(file, HostHandle::Kind::kFile);
  if (host == nullptr) return FALSE;
  size->QuadPart = static_cast<LONGLONG>(host->file->size());
  return TRUE;
}

DWORD GetFileType(HANDLE file) { return AsKind(file, HostHandle::Kind::kFile) != nullptr ? FILE_TYPE_DISK : 0; }

BOOL SetFileTime(HANDLE file, const FILETIME*, const FILETIME*, const FILETIME*) {
  return AsKind(file, HostHandle::Kind::kFile) != nullptr;
}

BOOL CloseHandle(HANDLE handle) {
  // Takes a handle of any kind without a check, so it must be live and neither null nor
  // INVALID_HANDLE_VALUE.
  auto* host = static_cast<HostHandle*>(handle);
  if (host->kind == HostHandle::Kind::kFile) {
    auto& opens = host->file->opens;
    for (auto open = opens.begin(); open != opens.end(); ++open) {
      if (*open == host) {
        opens.erase(open);
        // The erase has made the loop's iterator invalid, and a handle is entered only once.
        break;
      }
    }
  }
  delete host;
  return TRUE;
}

BOOL DeleteFileA(LPCSTR path) {
  const auto found = Files().find(path);
  if (found == Files().end()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  // Every open handle must share deletion. The name then goes at once, while those handles keep
  // the bytes.
  for (const HostHandle* open : found->second->opens) {
    if ((open->share & FILE_SHARE_DELETE) == 0) {
      SetLastError(32);  // ERROR_SHARING_VIOLATION
      return FALSE;
    }
  }
  Files().erase(found);
  return TRUE;
}

DWORD GetFileAttributesA(LPCSTR path) {
  if (Folders().count(path) != 0) return FILE_ATTRIBUTE_DIRECTORY;
  if (Files().count(path) != 0) return FILE_ATTRIBUTE_NORMAL;
  SetLastError(ERROR_FILE_NOT_FOUND);
  return INVALID_FILE_ATTRIBUTES;
}

// The attributes are not kept; the call only tells whether the path exists, and the lookup sets
// the last error when it does not.
BOOL SetFileAttributesA(LPCSTR path, DWORD) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

BOOL CreateDirectoryA(LPCSTR path, SECURITY_ATTRIBUTES*) {
  // The file check comes first, so a file's path is never entered as a folder too. Parent folders
  // are not asked for.
  if (Files().count(path) != 0 || !Folders().insert(path).second) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  return TRUE;
}

HANDLE CreateFileMappingA(HANDLE file, SECURITY_ATTRIBUTES*, DWORD, DWORD, DWORD, LPCSTR) {
  HostHandle* host = AsKind(file, HostHandle::Kind::kFile);
  // Windows refuses to map a file of no bytes.
  if (host == nullptr || host->file->empty()) {
    SetLastError(1006);  // ERROR_FILE_INVALID
    return nullptr;
  }
  // The mapping holds the bytes itself, so the file handle may be closed before it. It is not
  // entered in the opens and so has no part in sharing.
  return NewHandle(HostHandle::Kind::kMapping, host->file, false);
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD, DWORD offsetHigh, DWORD offsetLow, SIZE_T size) {
  HostHandle* host = AsKind(mapping, HostHandle::Kind::kMapping);
  const uint64_t offset = (uint64_t{offsetHigh} << 32) | offsetLow;
  // A bad handle counts as length 0. In the check below, offset >= length comes before length -
  // offset, which therefore cannot wrap.
  const uint64_t length = host == nullptr ? 0 : host->file->size();
  // Views begin on the allocation granularity and lie within the mapping.
  if (host == nullptr || (offset & 0xFFFF) != 0 || offset >= length || (size != 0 && size > length - offset)) {
    SetLastError(8);  // ERROR_NOT_ENOUGH_MEMORY, as Windows gives it for a view past the mapping
    return nullptr;
  }
  // Size 0 means up to the end: a mapping of 0x18000 bytes viewed from 0x10000 gives 0x8000.
  const SIZE_T bytes = size == 0 ? static_cast<SIZE_T>(length - offset) : size;
  void* view = std::malloc(bytes);
  if (view != nullptr) std::memcpy(view, host->file->data() + offset, bytes);
  return view;
}

BOOL UnmapViewOfFile(LPCVOID base) {
  std::free(const_cast<void*>(base));
  return TRUE;
}

HANDLE CreateThread(SECURITY_ATTRIBUTES*, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD,
                    LPDWORD threadId) {
  // The thread's work runs to its end on the caller before CreateThread returns, so it must not
  // wait for anything the caller does afterwards.
  start(parameter);
  if (threadId != nullptr) *threadId = 1;
  return NewHandle(HostHandle::Kind::kThread, nullptr, false);
}

// Nothing is ever left to wait for, as threads have finished by the time their handle exists.
DWORD WaitForSingleObject(HANDLE, DWORD) { return WAIT_OBJECT_0; }

HANDLE CreateMutexA(SECURITY_ATTRIBUTES*, BOOL, LPCSTR) {
  // Cleared so that no caller finds ERROR_ALREADY_EXISTS: every mutex looks newly made, whatever
  // its name.
  SetLastError(0);
  return NewHandle(HostHandle::Kind::kMutex, nullptr, false);
}

// Looks up the path as it stands, without wildcards. Only the attributes are filled in; the size,
// times and names stay zero.
HANDLE FindFirstFileA(LPCSTR path, WIN32_FIND_DATAA* found) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return INVALID_HANDLE_VALUE;
  *found = {};
  found->dwFileAttributes = attributes;
  return NewHandle(HostHandle::Kind::kSearch, nullptr, false);
}

// A search handle holds no file, so CloseHandle only deletes it.
BOOL FindClose(HANDLE search) { return CloseHandle(search); }
