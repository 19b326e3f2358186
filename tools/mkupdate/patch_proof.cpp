#include "patch_proof.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "diff_applier.h"
#include "difference_key.h"
#include "mapped_file.h"
#include "resident_limit.h"
#include "system_files.h"

namespace mkupdate {
namespace {

// Results up to this size are hashed; larger ones are compared with their mapped file, which is
// quicker than hashing them.
constexpr uint64_t kHashedResult = uint64_t(4) << 20;

// A small old form is read whole, a larger one mapped: thousands of small files must not each pay
// for a mapping.
Status ReadSmall(const TreeFile& file, Bytes& data) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(OpenFile(file.fullPath, "rb"), std::fclose);
  if (!stream) return Status::Fail("cannot read " + file.fullPath + ": " + std::strerror(errno));
  std::setvbuf(stream.get(), nullptr, _IONBF, 0);
  data.resize(static_cast<size_t>(file.size));
  const size_t got = data.empty() ? 0 : std::fread(data.data(), 1, data.size(), stream.get());
  if (std::ferror(stream.get())) return Status::Fail("cannot read " + file.fullPath + ": " + std::strerror(errno));
  if (got != data.size() || std::fgetc(stream.get()) != EOF) {
    return Status::Fail(file.fullPath + " changed while the update was built");
  }
  return Status();
}

std::string FormsKey(const std::string& oldHash, const std::string& newHash) { return oldHash + ' ' + newHash; }

}  // namespace

void PatchProofs::Add(const std::string& oldHash, ByteView difference, const std::string& newHash) {
  std::lock_guard<std::mutex> lock(mutex_);
  proven_.emplace(FormsKey(oldHash, newHash), difference);
}

bool PatchProofs::Holds(const std::string& oldHash, ByteView difference, const std::string& newHash) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto [first, last] = proven_.equal_range(FormsKey(oldHash, newHash));
  return std::any_of(first, last, [&difference](const auto& proof) {
    const ByteView& proven = proof.second;
    return proven.size == difference.size &&
           (proven.size == 0 || std::memcmp(proven.data, difference.data, proven.size) == 0);
  });
}

// Whether a file read whole or mapped for a proof is still the one the build scanned: its
// identity unchanged, so its content is the one the build's hash stands for.
bool StillAsScanned(const TreeFile& file) {
  FileFacts now;
  const FileIdentity& scanned = file.identity;
  return scanned.known && FactsOfReadable(file.fullPath, now) && now.identity.known && now.size == file.size &&
         now.identity.device == scanned.device && now.identity.file == scanned.file &&
         now.identity.writeTime == scanned.writeTime && now.identity.changeTime == scanned.changeTime;
}

Status ProvePatch(ByteView difference, const TreeFile& oldFile, const std::string& oldHash, const TreeFile& newFile,
                  const std::string& newHash, uint64_t memoryBudget, unsigned threads, bool& holds) {
  holds = false;
  MappedFile oldForm, newForm;
  Bytes oldBytes;
  const bool oldRead = oldFile.size <= kHashedResult;
  Status status = oldRead ? ReadSmall(oldFile, oldBytes) : oldForm.Open(oldFile.fullPath);
  if (!status.ok()) return status;
  if (!oldRead && oldForm.size() != oldFile.size)
    return Status::Fail(oldFile.fullPath + " changed while the update was built");
  const bool hashed = newFile.size <= kHashedResult;
  if (!hashed && !(status = newForm.Open(newFile.fullPath)).ok()) return status;
  if (!hashed && newForm.size() != newFile.size)
    return Status::Fail(newFile.fullPath + " changed while the update was built");
  delta::ResidentLimit resident(memoryBudget, {&oldForm, &newForm});
  const ByteView oldView = oldRead ? ByteView(oldBytes) : oldForm.view();
  const auto touched = [&resident](size_t bytes) { resident.Touched(bytes); };
  if (hashed) {
    Sha256Stream hash;
    uint64_t size = 0;
    status = delta::ApplyDifferenceFile(
        difference, oldView,
        [&](const uint8_t* data, size_t bytes) {
          hash.Add(data, bytes);
          size += bytes;
          return Status();
        },
        touched);
    holds = status.ok() && size == newFile.size && hash.FinishHex() == newHash;
  } else {
    bool same = false;
    status = delta::ApplyDifferenceFileAgainst(difference, oldView, newForm.view(), threads, touched, same);
    holds = status.ok() && same;
  }
  if (!status.ok()) return status;
  // The forms carried out on and compared with must be those the hashes stand for: a small old
  // form by its hash, a mapped one (too large to hash again for nothing) by its identity.
  holds = holds && (oldRead ? Sha256Hex(oldBytes.data(), oldBytes.size()) == oldHash : StillAsScanned(oldFile));
  holds = holds && (hashed || StillAsScanned(newFile));
  return Status();
}

}  // namespace mkupdate
