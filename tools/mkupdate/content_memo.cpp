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
constexpr const char* kMemoFolder = "memo";

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

bool ReadAll(const std::string& path, Bytes& data) {
  std::unique_ptr<std::FILE, FileCloser> file(OpenFile(path, "rb"));
  FileFacts facts;
  if (!file || !FactsOf(file.get(), facts) || facts.type != fs::file_type::regular) return false;
  data.resize(static_cast<size_t>(facts.size));
  return data.empty() || std::fread(data.data(), 1, data.size(), file.get()) == data.size();
}

bool SameIdentity(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.device == b.device && a.file == b.file && a.writeTime == b.writeTime &&
         a.changeTime == b.changeTime;
}

// Reads a memo file into entries; false (entries left empty) unless it is whole and made for owner.
bool Decode(const Bytes& stored, const std::string& owner, std::unordered_map<std::string, MemoEntry>& entries) {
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
    std::string path(reinterpret_cast<const char*>(p + 4), pathSize);
    p += 4 + pathSize;
    MemoEntry entry;
    entry.identity = FileIdentity{true, GetLe64(p), GetLe64(p + 8), GetLe64(p + 16), GetLe64(p + 24)};
    entry.size = GetLe64(p + 32);
    entry.hashedAt = GetLe64(p + 40);
    entry.hash.assign(reinterpret_cast<const char*>(p + 48), kHashSize);
    p += 48 + kHashSize;
    entries[path] = std::move(entry);
  }
  if (count != 0 || p != end) {
    entries.clear();
    return false;
  }
  return true;
}

Bytes Encode(const std::string& owner, const std::map<std::string, MemoEntry>& entries) {
  Bytes out;
  PutBytes(out, kMagic, kMagicSize);
  PutLe32(out, static_cast<uint32_t>(owner.size()));
  PutString(out, owner);
  PutLe64(out, entries.size());
  for (const auto& [path, entry] : entries) {
    PutLe32(out, static_cast<uint32_t>(path.size()));
    PutString(out, path);
    for (uint64_t value : {entry.identity.device, entry.identity.file, entry.identity.writeTime,
                           entry.identity.changeTime, entry.size, entry.hashedAt}) {
      PutLe64(out, value);
    }
    PutString(out, entry.hash);
  }
  Bytes checksum = Sha256Of(out.data(), out.size());
  PutBytes(out, checksum.data(), checksum.size());
  return out;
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
  name_ = Sha256Hex(owner_.data(), owner_.size()).substr(0, 32) + ".memo";
  path_ = JoinPath(folder_, name_);
  Bytes stored;
  if (ReadAll(path_, stored)) Decode(stored, owner_, loaded_);
}

bool ContentMemo::Find(const TreeFile& file, std::string& hash) const {
  auto it = loaded_.find(file.relativePath);
  if (it == loaded_.end()) return false;
  const MemoEntry& entry = it->second;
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
  std::map<std::string, MemoEntry> kept;
  for (const TreeFile& file : tree.files) {
    auto made = remembered_.find(file.relativePath);
    if (made != remembered_.end()) {
      kept.emplace(file.relativePath, made->second);
    } else if (auto had = loaded_.find(file.relativePath); had != loaded_.end()) {
      kept.emplace(file.relativePath, had->second);
    }
  }
  std::error_code ec;
  fs::create_directories(PathOf(folder_), ec);
  if (ec) return Status::Fail("cannot make " + folder_ + ": " + ec.message());
  const Bytes encoded = Encode(owner_, kept);
  return WriteRenamed(folder_, name_, encoded.data(), encoded.size());
}

}  // namespace mkupdate
