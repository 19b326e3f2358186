/*
 * Turns the system's performance counter and process memory counters into seconds and bytes, and
 * prints the memory peaks.
 */
#include "bench/bench_report.h"

#include <psapi.h>

#include <string>

double Now() {
  LARGE_INTEGER frequency;
  LARGE_INTEGER count;
  ::QueryPerformanceFrequency(&frequency);
  ::QueryPerformanceCounter(&count);
  // Dividing as doubles keeps the fraction: 15000000 counts at 10000000 per second give 1.5.
  return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

namespace {

PROCESS_MEMORY_COUNTERS Counters() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof(counters);
  ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof(counters));
  return counters;
}

}  // namespace

SIZE_T PeakWorkingSet() { return Counters().PeakWorkingSetSize; }

SIZE_T PeakPrivateBytes() { return Counters().PeakPagefileUsage; }

void ReportMemory(const char* prefix) {
  const std::string name(prefix);
  // Without the cast, a 32-bit SIZE_T would match both Report overloads equally and not compile.
  Report((name + "_peak_working_set").c_str(), static_cast<unsigned long long>(PeakWorkingSet()));
  Report((name + "_peak_private_bytes").c_str(), static_cast<unsigned long long>(PeakPrivateBytes()));
  std::fflush(stdout);
}
