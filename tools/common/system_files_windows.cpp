// The Windows side: CreateFileW and its kin on long paths, a C stream over the handle
// (_open_osfhandle, _fdopen), and the facts from GetFileInformationByHandle.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <random>

#include "system_files.h"
#include "windows_paths.h"

namespace mkupdate {
namespace {

namespace fs = std::filesystem;

// Gives the tool the same file operations on Windows. Paths pass through LongPathOf to the wide
// functions, and a handle opened for a stream goes to StreamOver, which hands its ownership to a C
// stream. Facts of one file are taken by opening it, asking the handle and closing it again; a
// folder listing takes them from the find data and opens regular files only when readable ones are
// asked for. Failures of file operations set errno, mostly through SetErrnoFromLastError, which
// has to run before another system call replaces the last error.
uint64_t FileTimeOf(const FILETIME& time) { return (uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime; }

// A FILETIME-like count (100-nanosecond units since 1601) in nanoseconds since 1970.
uint64_t NanosecondsOf(int64_t fileTime) {
  // The start of 1970 in these units: 11644473600 seconds times 10000000. A count 3 above it gives
  // 300 ns, and anything below it gives 0.
  constexpr int64_t kUnixEpoch = 116444736000000000;
  return fileTime < kUnixEpoch ? 0 : uint64_t(fileTime - kUnixEpoch) * 100;
}

// The volume and file index, and the change time, which only the basic information carries.
FileIdentity IdentityOf(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info) {
  FILE_BASIC_INFO basic{};
  // Without the basic information a default FileIdentity is returned; FactsOf still succeeds, with
  // the other facts filled in.
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) return FileIdentity();
  return FileIdentity{true, info.dwVolumeSerialNumber, (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                      NanosecondsOf(basic.LastWriteTime.QuadPart), NanosecondsOf(basic.ChangeTime.QuadPart)};
}

// The link test has to come first, because a link to a folder carries the directory attribute too.
// Reparse points with other tags fall through and are classed by their remaining attributes.
fs::file_type TypeOf(DWORD attributes, DWORD reparseTag) {
  // Links and junctions alike: either would make the tree's content depend on where it points.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      (reparseTag == IO_REPARSE_TAG_SYMLINK || reparseTag == IO_REPARSE_TAG_MOUNT_POINT)) {
    return fs::file_type::symlink;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return fs::file_type::directory;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return fs::file_type::character;
  return fs::file_type::regular;
}

// A C stream that owns handle, or null with errno set (and the handle closed).
std::FILE* StreamOver(HANDLE handle, int flags, const char* mode) {
  // Lets callers pass the result of CreateFileW straight in; nothing may come between the two that
  // changes the last error.
  if (handle == INVALID_HANDLE_VALUE) {
    SetErrnoFromLastError();
    return nullptr;
  }
  // Once this succeeds the descriptor owns the handle: from here on only the descriptor or the
  // stream may be closed, and the handle goes with it. Until then the handle must be closed
  // directly.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
  if (fd < 0) {
    CloseHandle(handle);
    errno = EMFILE;
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, mode);
  if (file == nullptr) {
    int error = errno;
    // Closes the handle as well; errno is kept over it because the caller needs the error of
    // _fdopen.
    _close(fd);
    errno = error;
  }
  return file;
}

struct FindCloser {
  void operator()(HANDLE find) const { FindClose(find); }
};

}  // namespace

// Takes exactly the modes "rb", "wb" and "r+b"; any other text, "r" or "w+b" among them, fails
// with EINVAL before a file is touched.
std::FILE* OpenFile(const std::string& path, const char* mode) {
  const std::wstring name = LongPathOf(path);
  // With all three shares, others may read, write, rename or delete the file while it is open
  // here, much as on POSIX.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  if (std::strcmp(mode, "rb") == 0) {
    return StreamOver(
        CreateFileW(name.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
        _O_RDONLY | _O_BINARY, "rb");
  }
  if (std::strcmp(mode, "wb") == 0) {
    // CREATE_ALWAYS empties a file that exists and creates one that does not, as "wb" does in the
    // C library.
    return StreamOver(
        CreateFileW(name.c_str(), GENERIC_WRITE, share, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr),
        _O_WRONLY | _O_BINARY, "wb");
  }
  if (std::strcmp(mode, "r+b") == 0) {
    return StreamOver(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr),
                      _O_RDWR | _O_BINARY, "r+b");
  }
  errno = EINVAL;
  return nullptr;
}

// Tries up to 100 random names. CREATE_NEW makes looking and creating one step, so a file that
// exists is never opened; only that clash leads to another try, and any other error goes out
// through StreamOver.
std::FILE* CreateScratchFile(const std::string& folder) {
  std::random_device random;
  constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = folder + "\\.mkupdate-scratch-";
    // sizeof counts the closing zero of the literal, hence the minus 1: 36 characters to choose
    // from, and 36^6, about 2.2 billion, names.
    for (int i = 0; i < 6; ++i) name += kDigits[random() % (sizeof kDigits - 1)];
    const std::wstring wide = LongPathOf(name);
    // FILE_FLAG_DELETE_ON_CLOSE has the system remove the file when its last handle closes, so
    // closing the stream is all the cleanup needed, even when the process ends early.
    HANDLE handle =
        CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) continue;
    return StreamOver(handle, _O_RDWR | _O_BINARY, "w+b");
  }
  // Reached only when each of the 100 names was taken.
  errno = EEXIST;
  return nullptr;
}

// Without followLinks a link is opened itself rather than refused, so the call succeeds and
// FactsOf can then report its type as symlink.
std::FILE* OpenForReading(const std::string& path, bool followLinks) {
  // Backup semantics: a folder opens too, and is then named as one.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE handle =
      CreateFileW(LongPathOf(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, flags, nullptr);
  return StreamOver(handle, _O_RDONLY | _O_BINARY, "rb");
}

bool FactsOf(std::FILE* file, FileFacts& facts) {
  // Borrowed from the stream, which goes on owning it; it must not be closed here.
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) {
    SetErrnoFromLastError();
    return false;
  }
  // Stays 0 when the file is no reparse point or its tag cannot be read; TypeOf then goes by the
  // attributes alone.
  DWORD tag = 0;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    FILE_ATTRIBUTE_TAG_INFO tagInfo{};
    if (GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tagInfo, sizeof tagInfo)) tag = tagInfo.ReparseTag;
  }
  facts.type = TypeOf(info.dwFileAttributes, tag);
  // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301. The cast must come
  // before the shift, which would not fit 32 bits.
  facts.size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  facts.lastWriteTime = FileTimeOf(info.ftLastWriteTime);
  facts.identity = IdentityOf(handle, info);
  return true;
}

namespace {

// Opened as OpenForReading opens it, looked at, and closed again, its error kept.
bool FactsOfOpened(const std::string& path, bool followLinks, FileFacts& facts) {
  std::FILE* file = OpenForReading(path, followLinks);
  if (file == nullptr) return false;
  bool read = FactsOf(file, facts);
  // fclose may change errno, which has to tell why FactsOf failed.
  int error = errno;
  std::fclose(file);
  errno = error;
  return read;
}

}  // namespace

// Links are not followed, so a link is described as a link and not as its target.
bool FactsOfReadable(const std::string& path, FileFacts& facts) { return FactsOfOpened(path, false, facts); }

bool FactsAt(const std::string& path, FileFacts& facts) { return FactsOfOpened(path, true, facts); }

// On failure entries keeps what was listed before. failedEntry is set only when one regular file
// could not be opened or looked at; it stays empty when the listing itself failed.
bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries, std::string& failedEntry,
                Listing listing) {
  entries.clear();
  failedEntry.clear();
  std::wstring pattern = LongPathOf(folder);
  // LongPathOf has already turned '/' into '\\', so one test is enough: "C:\\" becomes "C:\\*" and
  // "C:\\data" becomes "C:\\data\\*".
  if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  // FindExInfoBasic leaves out the short 8.3 names, which nothing here uses.
  HANDLE first = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (first == INVALID_HANDLE_VALUE) {
    SetErrnoFromLastError();
    return false;
  }
  std::unique_ptr<void, FindCloser> find(first);
  do {
    // In a do loop, continue goes to the condition, so FindNextFileW still moves on to the next
    // entry.
    if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0) continue;
    FolderEntry entry;
    entry.name = Utf8Of(found.cFileName);
    // For a reparse point dwReserved0 holds its tag; otherwise TypeOf does not look at it.
    entry.facts.type = TypeOf(found.dwFileAttributes, found.dwReserved0);
    entry.facts.size = (uint64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    entry.facts.lastWriteTime = FileTimeOf(found.ftLastWriteTime);
    // A file's identity is had only from a handle of its own.
    if (listing == Listing::kReadableFiles && entry.facts.type == std::filesystem::file_type::regular &&
        !FactsOfReadable(JoinPath(folder, entry.name), entry.facts)) {
      // errno still holds the reason from FactsOfReadable; the name tells the caller which file it
      // was.
      failedEntry = entry.name;
      return false;
    }
    entries.push_back(std::move(entry));
  } while (FindNextFileW(find.get(), &found));
  // FindNextFileW returns false both at the end and on an error; the last error tells a full
  // listing from one broken off.
  if (GetLastError() != ERROR_NO_MORE_FILES) {
    SetErrnoFromLastError();
    return false;
  }
  return true;
}

bool RenameFile(const std::string& from, const std::string& to) {
  // Replaces a file already at the target, as rename does on POSIX. Copying is not allowed by the
  // flags, so a move to another volume fails.
  if (MoveFileExW(LongPathOf(from).c_str(), LongPathOf(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  SetErrnoFromLastError();
  return false;
}

bool RemoveFile(const std::string& path) {
  if (DeleteFileW(LongPathOf(path).c_str())) return true;
  SetErrnoFromLastError();
  return false;
}

std::string MachineName() {
  wchar_t name[256] = {};
  // Goes in as the room in the buffer, closing zero included, and comes back as the length without
  // it, which is what the text is built from.
  DWORD size = 256;
  return GetComputerNameExW(ComputerNameDnsFullyQualified, name, &size) ? Utf8Of(std::wstring(name, size))
                                                                        : std::string();
}

// Goes through wide text because a path built from narrow text on Windows would be read in the
// system's code page, not as UTF-8.
fs::path PathOf(const std::string& path) { return fs::path(WideOf(path)); }

std::string TextOf(const fs::path& path) { return Utf8Of(path.wstring()); }

}  // namespace mkupdate
