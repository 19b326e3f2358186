// sysconf for the machine, /proc/self/statm (its second field, in pages) for the process.
#include <unistd.h>

#include <cstdio>

#include "system_memory.h"

namespace mkupdate {

uint64_t PhysicalMemoryBytes() {
  long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
}

uint64_t ResidentBytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long long size = 0, resident = 0;
  int read = std::fscanf(statm, "%llu %llu", &size, &resident);
  std::fclose(statm);
  long pageSize = sysconf(_SC_PAGESIZE);
  return read == 2 && pageSize > 0 ? resident * uint64_t(pageSize) : 0;
}

}  // namespace mkupdate
