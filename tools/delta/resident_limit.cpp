// The resident set from /proc/self/statm (its second field, in pages).
#include "resident_limit.h"

#include <unistd.h>

#include <cstdio>

namespace mkupdate {
namespace {

// The resident set of this process in bytes, 0 when it cannot be read.
uint64_t ResidentBytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long long size = 0, resident = 0;
  int read = std::fscanf(statm, "%llu %llu", &size, &resident);
  std::fclose(statm);
  long pageSize = sysconf(_SC_PAGESIZE);
  return read == 2 && pageSize > 0 ? resident * uint64_t(pageSize) : 0;
}

}  // namespace

void ResidentLimit::Check() {
  sinceCheck_ = 0;
  if (limit_ == 0 || mapped_.empty()) return;
  if (ResidentBytes() <= limit_) return;
  for (const MappedFile* file : mapped_) file->Release();
}

}  // namespace mkupdate
