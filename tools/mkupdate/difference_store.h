// Where a build keeps the differences of its patch records until their scripts are written: one
// scratch file for all of them, added to from any thread, then mapped, so that the differences
// take disk rather than memory and thousands of small ones cost one file, not thousands.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

#include "byte_io.h"
#include "scratch_file.h"
#include "status.h"

namespace mkupdate {

class DifferenceStore {
 public:
  struct Slice {
    uint64_t offset = 0;
    size_t size = 0;
  };

  // The scratch file lies in the folder of beside, made when the first difference comes.
  explicit DifferenceStore(std::string beside) : beside_(std::move(beside)) {}
  DifferenceStore(const DifferenceStore&) = delete;
  DifferenceStore& operator=(const DifferenceStore&) = delete;

  // From any thread, until Map.
  Status Add(const Bytes& difference, Slice& slice);
  // Once every difference is in: maps them for reading.
  Status Map();
  ByteView View(const Slice& slice) const;
  // Gives the mapped pages back (see MappedFile::Release).
  void Release() const { file_.mapped().Release(); }

 private:
  std::string beside_;
  std::mutex mutex_;
  bool created_ = false;
  uint64_t size_ = 0;
  ScratchFile file_;
};

}  // namespace mkupdate
