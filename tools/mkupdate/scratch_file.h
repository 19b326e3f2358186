// A temporary file that is written once, from front to back, and then read through a mapping:
// where the checks keep what they rebuilt, so that it takes disk, not memory.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "byte_io.h"
#include "mapped_file.h"
#include "status.h"

namespace mkupdate {

class ScratchFile {
 public:
  ScratchFile() = default;
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // The file lies in the folder of `beside`; messages name `purpose` and that folder, never the
  // file's own temporary name. It is never left behind (see CreateScratchFile).
  Status Create(const std::string& beside, const std::string& purpose);
  Status Append(const uint8_t* data, size_t size);
  // Ends the writing and maps what was written.
  Status Map();

  const MappedFile& mapped() const { return mapped_; }
  ByteView view() const { return mapped_.view(); }

 private:
  Status WriteError() const;

  // Declared before mapped_: closed after the mapping is gone.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream_{nullptr, std::fclose};
  std::string purpose_;
  std::string folder_;
  MappedFile mapped_;
};

// Where a command that writes no output of its own keeps its scratch files: a name in the
// system's temporary folder (TMPDIR, else /tmp).
std::string SystemScratchPlace();

}  // namespace mkupdate
