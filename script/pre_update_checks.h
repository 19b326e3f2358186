// The checks the update driver runs before it changes anything: confirmation, product version,
// patch level and the running product.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

class CUpdateWorker;

// Asks question with Yes and No (no owner window, caption 4001); true only for Yes.
bool AskConfirmation(const std::string& question);

// Reads the install folder and the file version of its Tarvo.EXE. False to stop the run: the
// check has then posted (6, code) itself, or shown the refusal of version 1.0 and posted nothing.
bool CheckProductVersion(CUpdateWorker& worker);

// Compares the patch level stored under the product key with the required one:
// 0, 601, 602 or 603. A required level of 0 is not checked.
int CheckPatchLevel(const CUpdateWorker& worker);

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
