// The running-product check before the update: waits while the product's mutexes exist, asking
// at intervals.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

class CUpdateWorker;

// The clock of the running-product check; tests give one of their own.
struct WaitClock {
  DWORD(WINAPI* tickCount)();
  void(WINAPI* sleep)(DWORD milliseconds);
};
constexpr WaitClock kSystemClock = {::GetTickCount, ::Sleep};

// Waits while a mutex of the worker's list exists, asking after every 10 s of waiting whether
// to go on: 0, or 1 when the user chose not to wait.
int CheckRunningProduct(const CUpdateWorker& worker, const WaitClock& clock = kSystemClock);

// The names of a ":"-separated mutex list, multi-byte aware, empty names skipped.
std::vector<std::string> SplitMutexList(const std::string& list);
