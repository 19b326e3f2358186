// The POSIX side: paths are bytes, passed on as they are.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "system_files.h"

namespace mkupdate {
namespace {

// Gives the tool its file operations on POSIX: opening streams, taking facts, listing folders,
// renaming and removing. Facts pass through FactsFrom, which turns a stat result into type, size
// and write time; FactsWithIdentityFrom adds device, inode and nanosecond times for files reached
// through a descriptor. Failures come back as null, false or an empty name, and where close runs
// before a return, errno is saved around it so that the caller still sees the first error. No
// state is kept between calls.
constexpr int64_t kSecondsFrom1601To1970 = 11644473600;

// Counts in 100-nanosecond units since 1601, as a Windows FILETIME does, so lastWriteTime has one
// scale on both platforms. 250 ns after the start of 1970 gives 11644473600 * 10000000 + 2 =
// 116444736000000002.
uint64_t FileTimeOf(const struct timespec& time) {
  int64_t since1601 = time.tv_sec + kSecondsFrom1601To1970;
  // Times before 1601 become 0; cast to unsigned they would turn into huge late ones.
  if (since1601 < 0) return 0;
  return uint64_t(since1601) * 10000000u + uint64_t(time.tv_nsec / 100);
}

FileFacts FactsFrom(const struct stat& info) {
  namespace fs = std::filesystem;
  FileFacts facts;
  facts.type = S_ISREG(info.st_mode)    ? fs::file_type::regular
               : S_ISDIR(info.st_mode)  ? fs::file_type::directory
               : S_ISLNK(info.st_mode)  ? fs::file_type::symlink
               : S_ISBLK(info.st_mode)  ? fs::file_type::block
               : S_ISCHR(info.st_mode)  ? fs::file_type::character
               : S_ISFIFO(info.st_mode) ? fs::file_type::fifo
               : S_ISSOCK(info.st_mode) ? fs::file_type::socket
                                        : fs::file_type::unknown;
  facts.size = static_cast<uint64_t>(info.st_size);
  facts.lastWriteTime = FileTimeOf(info.st_mtim);
  return facts;
}

// Keeps the full nanoseconds, which FileTimeOf cuts to hundreds; a time before 1970 becomes 0
// instead of wrapping.
uint64_t NanosecondsOf(const struct timespec& time) {
  return time.tv_sec < 0 ? 0 : uint64_t(time.tv_sec) * 1000000000u + uint64_t(time.tv_nsec);
}

// With its identity: of a file looked at through its own descriptor or its folder's.
FileFacts FactsWithIdentityFrom(const struct stat& info) {
  FileFacts facts = FactsFrom(info);
  facts.identity = FileIdentity{true, uint64_t(info.st_dev), uint64_t(info.st_ino), NanosecondsOf(info.st_mtim),
                                NanosecondsOf(info.st_ctim)};
  return facts;
}

struct FolderCloser {
  void operator()(DIR* folder) const { closedir(folder); }
};

}  // namespace

std::FILE* OpenFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

// The file loses its name as soon as it exists: its storage lives until the stream is closed, and
// nothing stays in the folder even if the process dies.
std::FILE* CreateScratchFile(const std::string& folder) {
  std::string pattern = folder + "/.mkupdate-scratch-XXXXXX";
  // mkostemp writes the chosen name over the six X's, so pattern afterwards holds the real path
  // that unlink needs.
  int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return nullptr;
  unlink(pattern.c_str());
  std::FILE* file = fdopen(fd, "w+b");
  if (file == nullptr) {
    // close may change errno, and the caller wants the reason fdopen failed.
    int error = errno;
    close(fd);
    errno = error;
  }
  return file;
}

std::FILE* OpenForReading(const std::string& path, bool followLinks) {
  // O_NONBLOCK keeps the open from waiting when path is a FIFO without a writer. O_NOFOLLOW
  // refuses a link only as the last part of the path; links among the folders before it are still
  // followed.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "rb");
  if (file == nullptr) {
    int error = errno;
    close(fd);
    errno = error;
  }
  return file;
}

bool FactsOf(std::FILE* file, FileFacts& facts) {
  struct stat info {};
  if (fstat(fileno(file), &info) != 0) return false;
  facts = FactsWithIdentityFrom(info);
  return true;
}

// Opening the file is itself the test that it can be read, and the facts then come from that same
// descriptor, so both speak of one file. On failure facts is left as it was.
bool FactsOfReadable(const std::string& path, FileFacts& facts) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat info {};
  const bool read = fstat(fd, &info) == 0;
  const int error = errno;
  close(fd);
  errno = error;
  if (!read) return false;
  facts = FactsWithIdentityFrom(info);
  return true;
}

// Follows links and needs no read permission on the file itself; the identity is not filled in.
bool FactsAt(const std::string& path, FileFacts& facts) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return false;
  facts = FactsFrom(info);
  return true;
}

// On failure, entries keeps what was listed so far. failedEntry names the entry that could not be
// looked at or read, and stays empty when the folder itself could not be opened or read.
bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries, std::string& failedEntry,
                Listing listing) {
  entries.clear();
  failedEntry.clear();
  std::unique_ptr<DIR, FolderCloser> opened(opendir(folder.c_str()));
  if (!opened) return false;
  // This descriptor belongs to the DIR and is closed with it, so it must not be closed here.
  const int at = dirfd(opened.get());
  while (true) {
    // readdir returns null both at the end and on an error; only an errno cleared before the call
    // tells the two apart.
    errno = 0;
    const dirent* entry = readdir(opened.get());
    if (entry == nullptr) return errno == 0;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    // Looked at and checked through the folder's own descriptor: a name, not a path, to look up,
    // and no descriptor of the file's own, which threads listing side by side would queue for.
    struct stat info {};
    if (fstatat(at, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      failedEntry = entry->d_name;
      return false;
    }
    const bool readableFile = listing == Listing::kReadableFiles && S_ISREG(info.st_mode);
    // AT_EACCESS asks for the effective user, the one open would go by; by default faccessat asks
    // for the real one.
    if (readableFile && faccessat(at, entry->d_name, R_OK, AT_EACCESS) != 0) {
      failedEntry = entry->d_name;
      return false;
    }
    entries.push_back(FolderEntry{entry->d_name, readableFile ? FactsWithIdentityFrom(info) : FactsFrom(info)});
  }
}

bool RenameFile(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

std::string MachineName() {
  // gethostname need not end a name it cuts short; the last byte is never offered to it and so
  // stays zero.
  char name[256] = {};
  return gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
}

std::filesystem::path PathOf(const std::string& path) { return std::filesystem::path(path); }

std::string TextOf(const std::filesystem::path& path) { return path.string(); }

}  // namespace mkupdate
