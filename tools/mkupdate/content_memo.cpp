// Layout of a memo file, integers little-endian:
//   8 bytes "MKUMEMO1", 4 bytes length and the text naming the machine and tree it was made for,
//   8 bytes the count of entries, each: 4 bytes length and the relative path (UTF-8), 8 bytes each
//   device, file, write time, change time, size and hashing time, the hash as 64 hexadecimal
//   digits; then 32 bytes SHA-256 of everything before.
#include "content_memo.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>

#include "byte_io.h"
#include "difference_cache.h"
#include "difference_key.h"

namespace fs = std::filesystem;

namespace mkupdate {
namespace {

constexpr char kMagic[] = "MKUMEMO1";
constexpr size_t kMagicSize = 8;
constexpr size_t kHashSize = 64;
constexpr size_t kEntryFixed = 4 + 6 * 8 + kHashSize;
constexpr size_t kChecksumSize = 32;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

bool ReadAll(const std::string& path, Bytes& data, FileFacts& facts) {
  std::unique_ptr<std::FILE, FileCloser> file(OpenFile(path, "rb"));
  if (!file || !FactsOf(file.get(), facts) || facts.type != fs::file_type::regular) return false;
  data.resize(static_cast<size_t>(facts.size));
  return data.empty() || std::fread(data.data(), 1, data.size(), file.get()) == data.size();
}

bool SameIdentity(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.device == b.device && a.file == b.file && a.writeTime == b.writeTime &&
         a.changeTime == b.changeTime;
}

// An entry's fields behind its path: identity, size, hashing time and hash.
MemoEntry EntryAt(const uint8_t* p) {
  MemoEntry entry;
  entry.identity = FileIdentity{true, GetLe64(p), GetLe64(p + 8), GetLe64(p + 16), GetLe64(p + 24)};
  entry.size = GetLe64(p + 32);
  entry.hashedAt = GetLe64(p + 40);
  entry.hash.assign(reinterpret_cast<const char*>(p + 48), kHashSize);
  return entry;
}

// Indexes a memo file's entries by path (views of stored, which must outlive them); false
// (entries left empty) unless it is whole and made for owner. Nothing is copied: a memo holds an
// entry for each of the tree's files, and is read at the start of every build.
bool Decode(const Bytes& stored, const std::string& owner,
            std::unordered_map<std::string_view, const uint8_t*>& entries) {
  entries.clear();
  if (stored.size() < kMagicSize + 4 + 8 + kChecksumSize || std::memcmp(stored.data(), kMagic, kMagicSize) != 0) {
    return false;
  }
  const size_t covered = stored.size() - kChecksumSize;
  if (Sha256Of(stored.data(), covered) != Bytes(stored.begin() + covered, stored.end())) return false;
  const uint8_t* p = stored.data() + kMagicSize;
  const uint8_t* end = stored.data() + covered;
  const uint32_t ownerSize = GetLe32(p);
  p += 4;
  if (uint64_t(end - p) < uint64_t(ownerSize) + 8 ||
      std::string(reinterpret_cast<const char*>(p), ownerSize) != owner) {
    return false;
  }
  p += ownerSize;
  uint64_t count = GetLe64(p);
  p += 8;
  entries.reserve(static_cast<size_t>(std::min<uint64_t>(count, (end - p) / kEntryFixed)));
  for (; count > 0; --count) {
    if (size_t(end - p) < kEntryFixed) break;
    const uint32_t pathSize = GetLe32(p);
    if (size_t(end - p) - kEntryFixed < pathSize) break;
    const std::string_view path(reinterpret_cast<const char*>(p + 4), pathSize);
    p += 4 + pathSize;
    entries[path] = p;
    p += 48 + kHashSize;
  }
  if (count != 0 || p != end) {
    entries.clear();
    return false;
  }
  return true;
}

void PutEntry(Bytes& out, const std::string& path, const MemoEntry& entry) {
  PutLe32(out, static_cast<uint32_t>(path.size()));
  PutString(out, path);
  for (uint64_t value : {entry.identity.device, entry.identity.file, entry.identity.writeTime,
                         entry.identity.changeTime, entry.size, entry.hashedAt}) {
    PutLe64(out, value);
  }
  PutString(out, entry.hash);
}

}  // namespace

uint64_t NanosecondsNow() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

void ContentMemo::Load(const std::string& cacheFolder, const std::string& treeRoot) {
  std::error_code ec;
  const std::string root = TextOf(fs::weakly_canonical(fs::absolute(PathOf(treeRoot), ec), ec));
  owner_ = "machine " + MachineName() + "\ntree " + root + "\n";
  folder_ = JoinPath(cacheFolder, kMemoFolder);
  name_ = Sha256Hex(owner_.data(), owner_.size()).substr(0, 32) + kMemoExtension;
  path_ = JoinPath(folder_, name_);
  loaded_.clear();  // its views are of the bytes read last
  FileFacts facts;
  if (ReadAll(path_, stored_, facts) && Decode(stored_, owner_, loaded_)) MarkUsed(path_, facts.lastWriteTime);
}

bool ContentMemo::Find(const TreeFile& file, std::string& hash) const {
  auto it = loaded_.find(file.relativePath);
  if (it == loaded_.end()) return false;
  const MemoEntry entry = EntryAt(it->second);
  const bool settled = entry.identity.writeTime + kSettledAge < entry.hashedAt &&
                       entry.identity.changeTime + kSettledAge < entry.hashedAt;
  if (!settled || entry.size != file.size || !SameIdentity(entry.identity, file.identity)) return false;
  hash = entry.hash;
  return true;
}

void ContentMemo::Remember(const TreeFile& file, const FileIdentity& read, uint64_t hashedAt, const std::string& hash) {
  // A file that changed between the scan and its reading is not remembered under either identity.
  if (folder_.empty() || !SameIdentity(read, file.identity) || hash.size() != kHashSize) return;
  std::lock_guard<std::mutex> lock(mutex_);
  remembered_[file.relativePath] = MemoEntry{read, file.size, hashedAt, hash};
}

Status ContentMemo::Save(const Tree& tree) {
  if (folder_.empty() || remembered_.empty()) return Status();
  // The tree's files come in the order of their paths, which a memo keeps: each file remembered
  // now, else as loaded (its bytes as they were); the files no longer there are left out.
  Bytes out;
  out.reserve(stored_.size() + remembered_.size() * (kEntryFixed + 64));
  PutBytes(out, kMagic, kMagicSize);
  PutLe32(out, static_cast<uint32_t>(owner_.size()));
  PutString(out, owner_);
  const size_t countAt = out.size();
  PutLe64(out, 0);
  uint64_t count = 0;
  for (const TreeFile& file : tree.files) {
    if (auto made = remembered_.find(file.relativePath); made != remembered_.end()) {
      PutEntry(out, file.relativePath, made->second);
    } else if (auto had = loaded_.find(file.relativePath); had != loaded_.end()) {
      const uint8_t* begin = reinterpret_cast<const uint8_t*>(had->first.data()) - 4;
      PutBytes(out, begin, static_cast<size_t>(had->second + kEntryFixed - 4 - begin));
    } else {
      continue;
    }
    ++count;
  }
  for (int i = 0; i < 8; ++i) out[countAt + i] = static_cast<uint8_t>(count >> (8 * i));
  const Bytes checksum = Sha256Of(out.data(), out.size());
  PutBytes(out, checksum.data(), checksum.size());
  std::error_code ec;
  fs::create_directories(PathOf(folder_), ec);
  if (ec) return Status::Fail("cannot make " + folder_ + ": " + ec.message());
  return WriteRenamed(folder_, name_, out.data(), out.size());
}

}  // namespace mkupdate
