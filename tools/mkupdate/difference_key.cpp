// SHA-256 through OpenSSL, read in pieces so that a large form costs no more than a buffer;
// files through the system file layer.
#include "difference_key.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>

#include "delta.h"
#include "diff_file.h"
#include "system_files.h"

namespace mkupdate {
namespace {

// Raised when a cache entry records more or other than a difference file and its packed sizes,
// or the decision between patch and whole file changes: older entries are then never matched.
constexpr int kEntryRevision = 1;
constexpr size_t kReadPiece = size_t(1) << 20;
constexpr uint64_t kHashAsideSize = uint64_t(16) << 20;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Fetched once: OpenSSL looks the algorithm up again on every call that names it by EVP_sha256(),
// which costs more than hashing a small difference.
const EVP_MD* Sha256() {
  static const EVP_MD* const kFetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return kFetched != nullptr ? kFetched : EVP_sha256();
}

std::string Hex(const unsigned char* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

}  // namespace

Bytes Sha256Of(const void* data, size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestSize = 0;
  EVP_Digest(data, size, digest, &digestSize, Sha256(), nullptr);
  return Bytes(digest, digest + digestSize);
}

std::string Sha256Hex(const void* data, size_t size) {
  Bytes digest = Sha256Of(data, size);
  return Hex(digest.data(), digest.size());
}

Sha256Stream::Sha256Stream() : context_(EVP_MD_CTX_new()) {
  EVP_MD_CTX* context = static_cast<EVP_MD_CTX*>(context_);
  if (context != nullptr && EVP_DigestInit_ex(context, Sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(context);
    context_ = nullptr;
  }
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

void Sha256Stream::Add(const void* data, size_t size) {
  if (context_ != nullptr) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), data, size);
}

std::string Sha256Stream::FinishHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestSize = 0;
  if (context_ == nullptr || EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest, &digestSize) != 1) {
    return std::string();
  }
  return Hex(digest, digestSize);
}

Status HashFileContent(const std::string& path, std::string& hash, FileFacts* read) {
  std::unique_ptr<std::FILE, FileCloser> file(OpenFile(path, "rb"));
  FileFacts facts;
  if (!file || !FactsOf(file.get(), facts)) return Status::Fail("cannot read " + path + ": " + std::strerror(errno));
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), Sha256(), nullptr) != 1) {
    return Status::Fail("cannot hash " + path + ": no SHA-256 in this OpenSSL");
  }
  // Sized to the file and unbuffered, so that a small one does not pay for a large buffer.
  const size_t piece = static_cast<size_t>(std::min<uint64_t>(facts.size + 1, kReadPiece));
  std::unique_ptr<char[]> buffer(new char[piece]);
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  uint64_t total = 0;
  while (size_t got = std::fread(buffer.get(), 1, piece, file.get())) {
    EVP_DigestUpdate(context.get(), buffer.get(), got);
    total += got;
  }
  if (std::ferror(file.get())) return Status::Fail("cannot read " + path + ": " + std::strerror(errno));
  if (total != facts.size) return Status::Fail(path + " changed while the update was built");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestSize = 0;
  EVP_DigestFinal_ex(context.get(), digest, &digestSize);
  hash = Hex(digest, digestSize);
  if (read != nullptr) *read = facts;
  return Status();
}

Status DifferenceInputsFor(const std::string& oldPath, const std::string& newPath, const std::string& targetName,
                           uint64_t newTime, uint64_t memoryBudget, DifferenceInputs& inputs) {
  FileFacts oldFacts, newFacts;
  if (!FactsAt(oldPath, oldFacts)) return Status::Fail("cannot read " + oldPath + ": " + std::strerror(errno));
  if (!FactsAt(newPath, newFacts)) return Status::Fail("cannot read " + newPath + ": " + std::strerror(errno));
  const uint64_t oldSize = oldFacts.size, newSize = newFacts.size;
  // A large pair is hashed on two threads: a rebuild of a large file waits for nothing else.
  std::future<Status> oldHashing = std::async(oldSize >= kHashAsideSize ? std::launch::async : std::launch::deferred,
                                              [&] { return HashFileContent(oldPath, inputs.oldHash); });
  Status newHashed = HashFileContent(newPath, inputs.newHash);
  Status oldHashed = oldHashing.get();
  if (!oldHashed.ok()) return oldHashed;
  if (!newHashed.ok()) return newHashed;
  inputs = DifferenceInputsOf(inputs.oldHash, inputs.newHash, oldSize, newSize, targetName, newTime, memoryBudget);
  return Status();
}

DifferenceInputs DifferenceInputsOf(const std::string& oldHash, const std::string& newHash, uint64_t oldSize,
                                    uint64_t newSize, const std::string& targetName, uint64_t newTime,
                                    uint64_t memoryBudget) {
  DifferenceInputs inputs;
  inputs.oldHash = oldHash;
  inputs.newHash = newHash;
  inputs.targetName = targetName;
  inputs.newTime = newTime;
  inputs.wholeSearch = delta::SearchesWhole(oldSize, newSize, memoryBudget);
  return inputs;
}

std::string DifferenceKey(const DifferenceInputs& inputs) {
  std::string text = "mkupdate difference\nentry revision " + std::to_string(kEntryRevision) + "\nencoder revision " +
                     std::to_string(delta::kEncoderRevision) + "\nold " + inputs.oldHash + "\nnew " + inputs.newHash +
                     "\ntarget name " +
                     Hex(reinterpret_cast<const unsigned char*>(inputs.targetName.data()), inputs.targetName.size()) +
                     "\nnew time " + std::to_string(inputs.newTime) + "\nsearch " +
                     (inputs.wholeSearch ? "whole" : "fingerprints") + "\n";
  return Sha256Hex(text.data(), text.size());
}

}  // namespace mkupdate
