// Entries live in DIR/<first two digits of the key>/<key>.entry; temporary files beside them
// begin with ".mkupdate-tmp-". File access is std::filesystem and fstreams only.
#include "difference_cache.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace mkupdate {
namespace {

constexpr const char* kMarkerText = "mkupdate difference cache\nformat 1\n";
constexpr const char* kTemporaryPrefix = ".mkupdate-tmp-";
constexpr const char* kEntryExtension = ".entry";
constexpr auto kStaleTemporaryAge = std::chrono::hours(1);

bool IsTemporaryName(const std::string& name) { return name.rfind(kTemporaryPrefix, 0) == 0; }

bool IsHex(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}

bool IsEntryName(const std::string& name) {
  const std::string extension = kEntryExtension;
  return name.size() == 64 + extension.size() && name.compare(64, extension.size(), extension) == 0 &&
         IsHex(name.substr(0, 64));
}

std::string RandomSuffix() {
  std::random_device device;
  std::mt19937_64 generator((uint64_t(device()) << 32) ^ device() ^
                            uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
  return text;
}

Status ReadFile(const fs::path& path, Bytes& data) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return Status::Fail("cannot be read");
  std::streamoff size = in.tellg();
  if (size < 0) return Status::Fail("cannot be read");
  data.resize(static_cast<size_t>(size));
  in.seekg(0);
  if (size > 0) in.read(reinterpret_cast<char*>(data.data()), size);
  if (!in) return Status::Fail("could not be read to its end");
  return Status();
}

// Writes data under a temporary name in path's folder and renames it to path. When the rename
// fails because another build has just put the same entry there, that one stands.
Status WriteRenamed(const fs::path& path, const void* data, size_t size) {
  fs::path temporary = path.parent_path() / (kTemporaryPrefix + path.filename().string() + "-" + RandomSuffix());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return Status::Fail("cannot create " + temporary.string());
    errno = 0;
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out) {
      const std::string reason = errno != 0 ? std::strerror(errno) : "the drive may be full";
      std::error_code ignored;
      fs::remove(temporary, ignored);
      return Status::Fail("cannot write " + temporary.string() + ": " + reason);
    }
  }
  std::error_code ec;
  fs::rename(temporary, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    if (!fs::exists(path, ignored)) return Status::Fail("cannot rename " + temporary.string() + ": " + ec.message());
  }
  return Status();
}

// Whether the folder holds anything but temporary files (another build may be making it a cache).
bool HoldsOtherFiles(const fs::path& folder, std::string& example) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (IsTemporaryName(name)) continue;
    example = name;
    return true;
  }
  return false;
}

}  // namespace

void DifferenceCache::Open(const std::string& folder) {
  folder_ = folder;
  const fs::path root(folder);
  const fs::path marker = root / kCacheMarkerName;
  const std::string accepted = "; give a folder that does not exist yet, an empty one or one that mkupdate made a cache";
  std::error_code ec;
  if (fs::exists(root, ec) && !fs::is_directory(root, ec)) {
    Warn(folder + " is not a folder" + accepted + "; building without the cache");
    return;
  }
  fs::create_directories(root, ec);
  if (ec) {
    Warn("cannot make the cache folder " + folder + ": " + ec.message() + accepted + "; building without the cache");
    return;
  }
  Bytes text;
  if (!fs::exists(marker, ec)) {
    std::string example;
    if (HoldsOtherFiles(root, example)) {
      Warn(folder + " is not an mkupdate cache: it holds " + example + " and no " + kCacheMarkerName + " file" +
           accepted + "; building without the cache");
      return;
    }
    Status made = WriteRenamed(marker, kMarkerText, std::string(kMarkerText).size());
    if (!made.ok()) {
      Warn("cannot make " + folder + " a cache: " + made.message() + "; building without the cache");
      return;
    }
  }
  if (!ReadFile(marker, text).ok() || std::string(text.begin(), text.end()) != kMarkerText) {
    Warn(marker.string() + " does not mark a cache of this mkupdate (wanted: \"mkupdate difference cache\", "
         "format 1)" + accepted + "; building without the cache");
    return;
  }
  usable_ = true;
  // A probe under a temporary name: a folder that takes no file serves for reading only.
  const fs::path probe = root / (kTemporaryPrefix + std::string("probe-") + RandomSuffix());
  std::ofstream out(probe, std::ios::binary);
  bool writable = static_cast<bool>(out);
  out.close();
  fs::remove(probe, ec);
  if (!writable) {
    Warn("cannot write into the cache folder " + folder +
         ": the entries found there are used (each is checked), none is added; give a folder this user may write to");
  }
  writable_ = writable;
}

std::string DifferenceCache::EntryPath(const std::string& key) const {
  return (fs::path(folder_) / key.substr(0, 2) / (key + kEntryExtension)).string();
}

bool DifferenceCache::Find(const EntryExpectation& expected, PatchCandidate& candidate) {
  if (!usable_) return false;
  const fs::path path = EntryPath(expected.key);
  std::error_code ec;
  if (!fs::exists(path, ec)) return false;
  Bytes stored;
  Status status = ReadFile(path, stored);
  if (status.ok()) status = DecodeCacheEntry(stored, expected, candidate);
  if (!status.ok()) {
    Warn("cache entry " + path.string() + " is not used: " + status.message() +
         "; the difference is made again and replaces it (with --offline, it is missing)");
    return false;
  }
  // Its time says when it was last used, for prune.
  fs::last_write_time(path, fs::file_time_type::clock::now(), ec);
  return true;
}

Status DifferenceCache::Store(const std::string& key, const PatchCandidate& candidate) {
  if (!usable_) return Status::Fail(folder_ + " is not a cache that can be used");
  const fs::path path = EntryPath(key);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return Status::Fail("cannot make " + path.parent_path().string() + ": " + ec.message());
  Bytes entry = EncodeCacheEntry(key, candidate);
  return WriteRenamed(path, entry.data(), entry.size());
}

void DifferenceCache::StoreOrWarn(const std::string& key, const PatchCandidate& candidate) {
  if (!writable_) return;
  Status status = Store(key, candidate);
  if (!status.ok() && writable_.exchange(false)) {
    Warn("cannot add to the cache " + folder_ + ": " + status.message() + "; this build adds nothing more to it");
  }
}

std::vector<std::string> DifferenceCache::TakeWarnings() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::move(warnings_);
}

void DifferenceCache::Warn(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  warnings_.push_back(text);
}

Status PruneCache(const std::string& folder, uint64_t maxSize, PruneSummary& summary) {
  summary = PruneSummary();
  std::error_code ec;
  const fs::path root(folder);
  if (!fs::is_regular_file(root / kCacheMarkerName, ec)) {
    return Status::Fail(folder + " is not an mkupdate cache (it holds no " + std::string(kCacheMarkerName) +
                        " file): nothing was removed; give the folder that builds name with --cache");
  }
  struct Entry {
    fs::path path;
    uint64_t size;
    fs::file_time_type used;
  };
  std::vector<Entry> entries;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator sub(root, ec), end; !ec && sub != end; sub.increment(ec)) {
    std::string subName = sub->path().filename().string();
    if (subName.size() != 2 || !IsHex(subName) || !sub->is_directory(ec)) continue;
    std::error_code inner;
    for (fs::directory_iterator it(sub->path(), inner), innerEnd; !inner && it != innerEnd; it.increment(inner)) {
      std::string name = it->path().filename().string();
      std::error_code fileError;
      fs::file_time_type used = fs::last_write_time(it->path(), fileError);
      uint64_t size = fs::file_size(it->path(), fileError);
      if (fileError) continue;  // removed by another prune meanwhile
      if (IsTemporaryName(name)) {
        if (now - used > kStaleTemporaryAge && fs::remove(it->path(), fileError)) ++summary.removedTemporaries;
      } else if (IsEntryName(name)) {
        entries.push_back(Entry{it->path(), size, used});
      }
    }
    if (inner) return Status::Fail("cannot read the cache folder " + sub->path().string() + ": " + inner.message());
  }
  if (ec) return Status::Fail("cannot read the cache folder " + folder + ": " + ec.message());
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.used != b.used ? a.used > b.used : a.path < b.path;
  });
  bool full = false;
  for (const Entry& entry : entries) {
    full = full || summary.keptBytes + entry.size > maxSize;
    std::error_code removeError;
    if (!full || !fs::remove(entry.path, removeError)) {
      ++summary.keptEntries;
      summary.keptBytes += entry.size;
    } else {
      ++summary.removedEntries;
      summary.removedBytes += entry.size;
    }
  }
  return Status();
}

}  // namespace mkupdate
