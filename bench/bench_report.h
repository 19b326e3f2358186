// Clock, peak working set and the name=value lines through which the benchmark programs report.
#pragma once
#include <windows.h>

#include <cstdio>

// Seconds since an arbitrary start, from the performance counter.
double Now();

// Peak working set and peak private bytes of this process so far, in bytes.
SIZE_T PeakWorkingSet();
SIZE_T PeakPrivateBytes();

inline void Report(const char* name, double value) { std::printf("%s=%.6f\n", name, value); }
inline void Report(const char* name, unsigned long long value) { std::printf("%s=%llu\n", name, value); }

// Reports the peak working set and peak private bytes under the given prefix.
void ReportMemory(const char* prefix);
