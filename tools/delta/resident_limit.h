// Keeps the process's resident memory under a limit while mapped files are read: when the
// resident set grows past it, the mapped files' pages are given back (they stay in the page
// cache and come back on the next read), which changes nothing but the time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mapped_file.h"

namespace delta {

class ResidentLimit {
 public:
  static constexpr uint64_t kStep = uint64_t(4) << 20;
  // limit 0: no limit.
  ResidentLimit(uint64_t limit, std::vector<const mkupdate::MappedFile*> mapped)
      : limit_(limit), mapped_(std::move(mapped)) {}

  // Tells that about `bytes` more of the mapped files were touched (at most kStep at a time, so
  // that the resident set grows by at most 12 MiB past the limit); checks now and then.
  void Touched(uint64_t bytes) {
    sinceCheck_ += bytes;
    if (sinceCheck_ >= kCheckEvery) Check();
  }
  void Check();

 private:
  static constexpr uint64_t kCheckEvery = uint64_t(8) << 20;
  uint64_t limit_;
  std::vector<const mkupdate::MappedFile*> mapped_;
  uint64_t sinceCheck_ = 0;
};

}  // namespace delta
