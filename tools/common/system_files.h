// Files named by UTF-8 paths, on Linux and on Windows alike: there through the wide functions,
// with the long-path prefix (\\?\) where a path needs it. A failure leaves its reason in errno,
// as the C library's own functions do, so that messages read the same on both systems.
#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace mkupdate {

// What joins a folder and a name in the paths shown to the user.
#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// The path of name in folder, as messages show it: joined by the separator the folder's path
// already uses ("C:\\game\\v1" or "/srv/game/v1"), else by the system's, so that a path reads
// the same in the messages of both systems.
std::string JoinPath(const std::string& folder, const std::string& name);

// Which file this is and when it last changed, as finely as the system tells: what a memo of its
// content may be keyed by. Times in nanoseconds since 1970-01-01 UTC; the change time moves with
// every write and every change of the other times, and no program can set it back.
struct FileIdentity {
  bool known = false;  // false: the system did not tell (then nothing may be remembered of the file)
  uint64_t device = 0;
  uint64_t file = 0;
  uint64_t writeTime = 0;
  uint64_t changeTime = 0;
};

struct FileFacts {
  std::filesystem::file_type type = std::filesystem::file_type::unknown;  // symlink: a link itself
  uint64_t size = 0;
  uint64_t lastWriteTime = 0;  // FILETIME: 100-nanosecond units since 1601-01-01 UTC
  FileIdentity identity;       // from FactsOf only
};

struct FolderEntry {
  std::string name;  // UTF-8
  FileFacts facts;   // of the entry itself: a link is not followed
};

// As std::fopen, with the modes "rb", "wb" and "r+b".
std::FILE* OpenFile(const std::string& path, const char* mode);
// For reading, without waiting on a named pipe and, unless followLinks, without following a
// link; a folder opens too, so that FactsOf can name it.
std::FILE* OpenForReading(const std::string& path, bool followLinks);
// Of the file an open stream reads, with its identity.
bool FactsOf(std::FILE* file, FileFacts& facts);
// Of the file a path names, links followed.
bool FactsAt(const std::string& path, FileFacts& facts);
// Of the file a path names, opened for reading as OpenForReading opens it (a link not followed),
// with its identity, and closed again: whether it can be read, and what it is, in one look.
bool FactsOfReadable(const std::string& path, FileFacts& facts);
// What a listing tells of each entry.
enum class Listing {
  kFacts,  // type, size and last-write time, without identity
  // As kFacts, and each regular file with its identity and checked readable, as FactsOfReadable
  // tells: a file that cannot be read fails the listing, named by failedEntry.
  kReadableFiles,
};
// Every entry of a folder but "." and "..", in no particular order. On failure failedEntry names
// the entry that could not be examined, or is empty when the folder itself could not be read.
bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries, std::string& failedEntry,
                Listing listing = Listing::kFacts);
// A new file in folder for data kept while the process works, read and written ("w+b"): it goes
// when the stream is closed or the process ends, however it ends (removed at once on Linux, the
// stream keeping it; delete-on-close on Windows), so that nothing is left even by a kill.
std::FILE* CreateScratchFile(const std::string& folder);
// Replaces a file that to may name.
bool RenameFile(const std::string& from, const std::string& to);
bool RemoveFile(const std::string& path);

// This machine's name as the network knows it (empty when the system does not tell): what
// tells apart machines that share a folder, whose file identities mean nothing to each other.
std::string MachineName();

// For std::filesystem: the UTF-8 path as a path object, and back.
std::filesystem::path PathOf(const std::string& path);
std::string TextOf(const std::filesystem::path& path);

}  // namespace mkupdate
