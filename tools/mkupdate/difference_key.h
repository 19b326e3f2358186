// What a difference file depends on, and the key a cache keeps it under: the contents of the two
// forms (SHA-256), what its header carries (target name, new form's time), the engine's revision
// and the one choice the memory budget makes (whole search or fingerprints).
#pragma once
#include <cstdint>
#include <string>

#include "byte_io.h"
#include "status.h"
#include "system_files.h"

namespace mkupdate {

struct DifferenceInputs {
  std::string oldHash;     // SHA-256 of the old form's content, 64 hexadecimal digits
  std::string newHash;     // of the new form's
  std::string targetName;  // in the product's code page, as the header holds it
  uint64_t newTime = 0;    // FILETIME of the new form
  bool wholeSearch = true;
};

// SHA-256 of bytes in memory: its 32 bytes, and as 64 lower-case hexadecimal digits.
Bytes Sha256Of(const void* data, size_t size);
std::string Sha256Hex(const void* data, size_t size);

// SHA-256 of bytes that come in pieces.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void Add(const void* data, size_t size);
  // 64 lower-case hexadecimal digits; empty when this OpenSSL has no SHA-256.
  std::string FinishHex();

 private:
  void* context_;
};

// Of a file's content; read, when given, receives the facts of the file as it was read (its
// identity among them). Messages name the file.
Status HashFileContent(const std::string& path, std::string& hash, FileFacts* read = nullptr);

// The inputs of differencing oldPath into newPath within memoryBudget (0: the engine's default),
// the two forms' hashes read from the files.
Status DifferenceInputsFor(const std::string& oldPath, const std::string& newPath, const std::string& targetName,
                           uint64_t newTime, uint64_t memoryBudget, DifferenceInputs& inputs);

// The same from hashes the caller has (oldHash and newHash as HashFileContent gives them).
DifferenceInputs DifferenceInputsOf(const std::string& oldHash, const std::string& newHash, uint64_t oldSize,
                                    uint64_t newSize, const std::string& targetName, uint64_t newTime,
                                    uint64_t memoryBudget);

// 64 lower-case hexadecimal digits: the SHA-256 of a text naming every input, the engine's
// revision and the revision of what a cache entry records besides the difference.
std::string DifferenceKey(const DifferenceInputs& inputs);

}  // namespace mkupdate
