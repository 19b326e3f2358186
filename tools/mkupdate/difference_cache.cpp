// Entries live in DIR/<first two digits of the key>/<key>.entry; temporary files beside them
// begin with ".mkupdate-tmp-". Files through the system file layer (UTF-8 paths on both systems).
#include "difference_cache.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>

#include "system_files.h"

namespace fs = std::filesystem;

namespace mkupdate {
namespace {

// Turns a folder into a store of difference files, looked up by key, and trims it by age. Open
// must come first and finish before other calls: it alone sets folder_ and usable_, without a
// lock, and Find and Store refuse until usable_ is true. Find reads a whole entry, has
// DecodeCacheEntry check it against what the build expects, then refreshes its file time; Store
// encodes a candidate and hands it to WriteRenamed. PruneCache works from the folder alone and
// orders files by those same times. Problems met by Open, Find and StoreOrWarn collect in
// warnings_, under mutex_, until TakeWarnings empties it.
constexpr const char* kMarkerText = "mkupdate difference cache\nformat 1\n";
constexpr const char* kTemporaryPrefix = ".mkupdate-tmp-";
constexpr const char* kEntryExtension = ".entry";
constexpr uint64_t kStaleTemporaryAge = uint64_t(3600) * 10000000;  // an hour in FILETIME units
// Comes to 864,000,000,000 units of 100 nanoseconds; a file time younger than this is not
// refreshed by MarkUsed.
constexpr uint64_t kUseTimeResolution = 24 * kStaleTemporaryAge;    // a day

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Reads errno, so it must run before any other call that could change it.
std::string Reason() { return errno != 0 ? std::strerror(errno) : "unknown reason"; }

// FILETIME of this moment.
uint64_t FileTimeNow() {
  constexpr uint64_t kUnixEpoch = 116444736000000000ull;  // 1970-01-01 in FILETIME units
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // Microseconds times 10 give units of 100 nanoseconds: one second after the Unix epoch becomes
  // 116444736010000000.
  return kUnixEpoch + uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(since).count()) * 10;
}

// rfind with position 0 can match only at the start of the name, so a prefix further in does not
// count.
bool IsTemporaryName(const std::string& name) { return name.rfind(kTemporaryPrefix, 0) == 0; }

// Capital digits are refused, matching the lowercase keys that Hex produces; empty text is refused
// too, since all_of alone would accept it.
bool IsHex(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// digits hexadecimal digits, then extension.
bool IsHexName(const std::string& name, size_t digits, const std::string& extension) {
  // The length is compared first because compare throws when its start lies past the end of the
  // name. An entry name is thus exactly 64 + 6 = 70 characters, a memo name 32 + 5 = 37.
  return name.size() == digits + extension.size() && name.compare(digits, extension.size(), extension) == 0 &&
         IsHex(name.substr(0, digits));
}

bool IsEntryName(const std::string& name) { return IsHexName(name, 64, kEntryExtension); }

bool IsMemoName(const std::string& name) { return IsHexName(name, 32, kMemoExtension); }

std::string RandomSuffix() {
  std::random_device device;
  // The clock is mixed into the random seed so that builds sharing a folder are unlikely to choose
  // the same temporary name.
  std::mt19937_64 generator((uint64_t(device()) << 32) ^ device() ^
                            uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
  // Sixteen hexadecimal digits and the closing zero byte.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
  return text;
}

bool Exists(const std::string& path, fs::file_type& type) {
  FileFacts facts;
  if (!FactsAt(path, facts)) return false;
  type = facts.type;
  return true;
}

bool Exists(const std::string& path) {
  fs::file_type type;
  return Exists(path, type);
}

Status ReadFile(const std::string& path, Bytes& data, FileFacts& facts) {
  FilePtr file(OpenFile(path, "rb"));
  // The facts come from the open file rather than its path, so size and time belong to the file
  // being read even if another build renames a new one over it.
  if (!file || !FactsOf(file.get(), facts)) return Status::Fail("cannot be read: " + Reason());
  if (facts.type != fs::file_type::regular) return Status::Fail("is not a file");
  data.resize(static_cast<size_t>(facts.size));
  // An empty file skips fread and succeeds with no data. A file that shrank after its size was
  // taken gives fewer bytes and fails below.
  size_t got = data.empty() ? 0 : std::fread(data.data(), 1, data.size(), file.get());
  if (got != data.size()) return Status::Fail("could not be read to its end");
  return Status();
}

// As ListFolder, but an entry that went away while the folder was listed (another build renamed
// its temporary file, another prune removed an entry) makes it list the folder again.
bool ListSettled(const std::string& folder, std::vector<FolderEntry>& entries, std::string& failedEntry) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    // Cleared so that an ENOENT seen below comes from this listing and not from an earlier call.
    errno = 0;
    if (ListFolder(folder, entries, failedEntry)) return true;
    // Only a vanished entry is worth another try: a failure that names no entry concerns the
    // folder itself. After eight tries a folder that keeps changing counts as unreadable.
    if (failedEntry.empty() || errno != ENOENT) return false;
  }
  return false;
}

// Whether the folder holds anything but temporary files (another build may be making it a cache).
bool HoldsOtherFiles(const std::string& folder, std::string& example) {
  std::vector<FolderEntry> entries;
  std::string failed;
  // A folder that cannot be listed counts as holding other files, so Open never puts its marker
  // among contents it could not see.
  if (!ListSettled(folder, entries, failed)) {
    example = failed.empty() ? "entries that cannot be read" : failed;
    return true;
  }
  for (const FolderEntry& entry : entries) {
    if (IsTemporaryName(entry.name)) continue;
    example = entry.name;
    return true;
  }
  return false;
}

bool MakeFolders(const std::string& folder, std::string& reason) {
  std::error_code ec;
  fs::create_directories(PathOf(folder), ec);
  if (ec) reason = ec.message();
  return !ec;
}

}  // namespace

Status WriteRenamed(const std::string& folder, const std::string& name, const void* data, size_t size) {
  const std::string path = JoinPath(folder, name);
  // The temporary file lies in the same folder as its final name, so the rename stays within one
  // file system. The prefix lets prune recognise it if the build stops before the rename.
  const std::string temporary = JoinPath(folder, kTemporaryPrefix + name + "-" + RandomSuffix());
  FilePtr out(OpenFile(temporary, "wb"));
  if (!out) return Status::Fail("cannot create " + temporary + ": " + Reason());
  errno = 0;
  bool written = size == 0 || std::fwrite(data, 1, size, out.get()) == size;
  // fclose stands before && so that the file is closed even after a failed write. Its result
  // counts because buffered bytes may reach the drive only now, and the file must be closed before
  // it is renamed or removed.
  written = std::fclose(out.release()) == 0 && written;
  if (!written) {
    // Taken before RemoveFile, which may change errno.
    const std::string reason = errno != 0 ? std::strerror(errno) : "the drive may be full";
    RemoveFile(temporary);
    return Status::Fail("cannot write " + temporary + ": " + reason);
  }
  if (!RenameFile(temporary, path)) {
    const std::string reason = Reason();
    RemoveFile(temporary);
    // A failed rename is an error only when nothing stands under the final name; otherwise the
    // file already there is accepted and this copy is dropped.
    if (!Exists(path)) return Status::Fail("cannot rename " + temporary + ": " + reason);
  }
  return Status();
}

void DifferenceCache::Open(const std::string& folder) {
  folder_ = folder;
  const std::string marker = JoinPath(folder, kCacheMarkerName);
  const std::string accepted =
      "; give a folder that does not exist yet, an empty one or one that mkupdate made a cache";
  fs::file_type type;
  if (Exists(folder, type) && type != fs::file_type::directory) {
    Warn(folder + " is not a folder" + accepted + "; building without the cache");
    return;
  }
  std::string reason;
  if (!MakeFolders(folder, reason)) {
    Warn("cannot make the cache folder " + folder + ": " + reason + accepted + "; building without the cache");
    return;
  }
  if (!Exists(marker)) {
    std::string example;
    // Listed before the marker is looked for again: another build may be making the folder a
    // cache at this moment, and files it adds after its marker must not make the folder foreign.
    if (HoldsOtherFiles(folder, example) && !Exists(marker)) {
      Warn(folder + " is not an mkupdate cache: it holds " + example + " and no " + kCacheMarkerName + " file" +
           accepted + "; building without the cache");
      return;
    }
    Status made =
        Exists(marker) ? Status() : WriteRenamed(folder, kCacheMarkerName, kMarkerText, std::strlen(kMarkerText));
    if (!made.ok()) {
      Warn("cannot make " + folder + " a cache: " + made.message() + "; building without the cache");
      return;
    }
  }
  Bytes text;
  FileFacts markerFacts;
  // The text must match byte for byte, so a marker with another format number refuses the folder.
  // This also checks a marker that another build put there a moment ago.
  if (!ReadFile(marker, text, markerFacts).ok() || std::string(text.begin(), text.end()) != kMarkerText) {
    Warn(marker +
         " does not mark a cache of this mkupdate (wanted: \"mkupdate difference cache\", "
         "format 1)" +
         accepted + "; building without the cache");
    return;
  }
  // Set only once the marker is accepted; each earlier return leaves the cache unusable, so Find
  // reports nothing and StoreOrWarn does nothing.
  usable_ = true;
  // A probe under a temporary name: a folder that takes no file serves for reading only.
  const std::string probe = JoinPath(folder, kTemporaryPrefix + std::string("probe-") + RandomSuffix());
  FilePtr out(OpenFile(probe, "wb"));
  const bool writable = static_cast<bool>(out);
  // Closes the probe before it is removed, since Windows does not normally delete an open file.
  out.reset();
  if (writable) RemoveFile(probe);
  if (!writable) {
    Warn("cannot write into the cache folder " + folder +
         ": the entries found there are used (each is checked), none is added; give a folder this user may write to");
  }
  writable_ = writable;
}

// A key starting with "ab" gives DIR/ab/ab….entry, which spreads the entries over at most 256
// subfolders.
std::string DifferenceCache::EntryPath(const std::string& key) const {
  return JoinPath(JoinPath(folder_, key.substr(0, 2)), key + kEntryExtension);
}

bool DifferenceCache::Find(const EntryExpectation& expected, PatchCandidate& candidate) {
  if (!usable_) return false;
  const std::string path = EntryPath(expected.key);
  Bytes stored;
  FileFacts facts;
  Status status = ReadFile(path, stored, facts);
  // Opened at once rather than looked for first, as most rebuilds find most entries.
  if (!status.ok() && !Exists(path)) return false;
  if (status.ok()) status = DecodeCacheEntry(stored, expected, candidate);
  if (!status.ok()) {
    Warn("cache entry " + path + " is not used: " + status.message() +
         "; the difference is made again and replaces it (with --offline, it is missing)");
    return false;
  }
  MarkUsed(path, facts.lastWriteTime);
  return true;
}

void MarkUsed(const std::string& path, uint64_t lastWriteTime) {
  // An entry last touched 10 hours ago is left alone, one touched 25 hours ago gets the present
  // time. A failure to set it is ignored: the entry merely looks older to prune.
  if (lastWriteTime + kUseTimeResolution < FileTimeNow()) {
    std::error_code ignored;
    fs::last_write_time(PathOf(path), fs::file_time_type::clock::now(), ignored);
  }
}

Status DifferenceCache::Store(const std::string& key, const PatchCandidate& candidate) {
  if (!usable_) return Status::Fail(folder_ + " is not a cache that can be used");
  const std::string subfolder = JoinPath(folder_, key.substr(0, 2));
  std::string reason;
  if (!MakeFolders(subfolder, reason)) return Status::Fail("cannot make " + subfolder + ": " + reason);
  Bytes entry = EncodeCacheEntry(key, candidate);
  // Uses the same subfolder and name as EntryPath; the two must change together or Find would miss
  // what Store wrote.
  return WriteRenamed(subfolder, key + kEntryExtension, entry.data(), entry.size());
}

void DifferenceCache::StoreOrWarn(const std::string& key, const PatchCandidate& candidate) {
  if (!writable_) return;
  Status status = Store(key, candidate);
  // exchange returns the earlier value, so when several threads fail together only the first one
  // warns.
  if (!status.ok() && writable_.exchange(false)) {
    Warn("cannot add to the cache " + folder_ + ": " + status.message() + "; this build adds nothing more to it");
  }
}

std::vector<std::string> DifferenceCache::TakeWarnings() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Moving the list out leaves it empty, so each warning is handed over once.
  return std::move(warnings_);
}

void DifferenceCache::Warn(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  warnings_.push_back(text);
}

Status PruneCache(const std::string& folder, uint64_t maxSize, PruneSummary& summary) {
  summary = PruneSummary();
  fs::file_type type;
  if (!Exists(JoinPath(folder, kCacheMarkerName), type) || type != fs::file_type::regular) {
    return Status::Fail(folder + " is not an mkupdate cache (it holds no " + std::string(kCacheMarkerName) +
                        " file): nothing was removed; give the folder that builds name with --cache");
  }
  struct Entry {
    std::string path;
    uint64_t size;
    uint64_t used;
    bool memo;
  };
  std::vector<Entry> entries;
  std::vector<FolderEntry> subfolders;
  std::string failed;
  if (!ListSettled(folder, subfolders, failed)) {
    return Status::Fail("cannot read the cache folder " + (failed.empty() ? folder : JoinPath(folder, failed)) + ": " +
                        Reason());
  }
  for (const FolderEntry& sub : subfolders) {
    // Passes over the marker and the memo folder, whose names are not two hexadecimal digits,
    // along with anything else mkupdate does not put there.
    if (sub.name.size() != 2 || !IsHex(sub.name) || sub.facts.type != fs::file_type::directory) continue;
    const std::string subfolder = JoinPath(folder, sub.name);
    std::vector<FolderEntry> files;
    if (!ListSettled(subfolder, files, failed)) {
      return Status::Fail("cannot read the cache folder " + (failed.empty() ? subfolder : JoinPath(subfolder, failed)) +
                          ": " + Reason());
    }
    for (const FolderEntry& file : files) {
      if (file.facts.type != fs::file_type::regular) continue;
      if (IsTemporaryName(file.name) || IsEntryName(file.name)) {
        entries.push_back(Entry{JoinPath(subfolder, file.name), file.facts.size, file.facts.lastWriteTime, false});
      }
    }
  }
  // The memos, which a build keeps beside the entries (none before its first build).
  const std::string memos = JoinPath(folder, kMemoFolder);
  std::vector<FolderEntry> memoFiles;
  if (Exists(memos, type) && type == fs::file_type::directory) {
    if (!ListSettled(memos, memoFiles, failed)) {
      return Status::Fail("cannot read the cache folder " + (failed.empty() ? memos : JoinPath(memos, failed)) + ": " +
                          Reason());
    }
  }
  for (const FolderEntry& file : memoFiles) {
    if (file.facts.type == fs::file_type::regular && (IsTemporaryName(file.name) || IsMemoName(file.name))) {
      entries.push_back(Entry{JoinPath(memos, file.name), file.facts.size, file.facts.lastWriteTime, true});
    }
  }
  const uint64_t now = FileTimeNow();
  std::vector<Entry> kept;
  for (const Entry& entry : entries) {
    std::string name = entry.path.substr(entry.path.find_last_of(kPathSeparator) + 1);
    if (!IsTemporaryName(name)) {
      // Temporary files never count towards maxSize. A young one may belong to a build still
      // writing it, so it stays until it is over an hour old.
      kept.push_back(entry);
    } else if (entry.used + kStaleTemporaryAge < now && RemoveFile(entry.path)) {
      ++summary.removedTemporaries;
    }
  }
  // Most recently used first; equal times fall back to the path, so the order does not depend on
  // how the folder was listed.
  std::sort(kept.begin(), kept.end(),
            [](const Entry& a, const Entry& b) { return a.used != b.used ? a.used > b.used : a.path < b.path; });
  bool full = false;
  for (const Entry& entry : kept) {
    // Once one file does not fit, all older ones go too, even small ones. With maxSize 100 and
    // sizes 60, 50, 10 from newest to oldest, 60 stays, 60 + 50 exceeds 100, and both 50 and 10
    // are removed.
    full = full || summary.keptBytes + entry.size > maxSize;
    // A file that cannot be removed is counted as kept, so keptBytes tells what is really left and
    // may exceed maxSize.
    if (!full || !RemoveFile(entry.path)) {
      ++(entry.memo ? summary.keptMemos : summary.keptEntries);
      summary.keptBytes += entry.size;
    } else if (entry.memo) {
      ++summary.removedMemos;
      summary.removedMemoBytes += entry.size;
    } else {
      ++summary.removedEntries;
      summary.removedBytes += entry.size;
    }
  }
  return Status();
}

}  // namespace mkupdate
