// What the system tells of memory: the machine's, and how much of this process is resident.
#pragma once
#include <cstdint>

namespace mkupdate {

// 0 when it cannot be told.
uint64_t PhysicalMemoryBytes();
uint64_t ResidentBytes();

}  // namespace mkupdate
