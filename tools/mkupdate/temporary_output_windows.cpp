// Temporary names: a random suffix, the file created with CREATE_NEW so that no other file is
// ever taken. The names still open sit in a fixed table of slots that the console's control
// handler (Ctrl-C, Ctrl-Break, the console window closed) walks before it ends the process. The
// handler runs on a thread of its own while the build goes on: one lock orders it with every
// creation, commit and removal, and it ends the process holding the lock, so that no temporary
// file can appear after its walk.
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include "system_files.h"
#include "temporary_output.h"
#include "windows_paths.h"

namespace mkupdate {
namespace {

constexpr int kSlots = 256;
constexpr size_t kPathChars = 32768;  // the longest path of the wide functions

struct Slot {
  std::atomic<bool> used{false};
  std::atomic<bool> ready{false};
  wchar_t path[kPathChars];
};
Slot slots[kSlots];
SRWLOCK slotsLock = SRWLOCK_INIT;

class SlotsLocked {
 public:
  SlotsLocked() { AcquireSRWLockExclusive(&slotsLock); }
  ~SlotsLocked() { ReleaseSRWLockExclusive(&slotsLock); }
  SlotsLocked(const SlotsLocked&) = delete;
  SlotsLocked& operator=(const SlotsLocked&) = delete;
};

int ClaimSlot(const std::wstring& path) {
  if (path.size() >= kPathChars) return -1;
  for (int i = 0; i < kSlots; ++i) {
    if (slots[i].used.exchange(true)) continue;
    std::memcpy(slots[i].path, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
    slots[i].ready.store(true);
    return i;
  }
  return -1;
}

void ReleaseSlot(int slot) {
  if (slot < 0) return;
  slots[slot].ready.store(false);
  slots[slot].used.store(false);
}

BOOL WINAPI RemoveAndEnd(DWORD /*event: each ends the process alike*/) {
  AcquireSRWLockExclusive(&slotsLock);  // never released: the process ends here
  for (Slot& slot : slots) {
    if (slot.ready.load()) DeleteFileW(slot.path);
  }
  // The exit code Windows gives a process that Ctrl-C ends.
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

}  // namespace

TemporaryOutput::~TemporaryOutput() { Remove(); }

void TemporaryOutput::Remove() {
  if (path_.empty()) return;
  SlotsLocked locked;
  RemoveFile(path_);
  ReleaseSlot(slot_);
  slot_ = -1;
  path_.clear();
}

Status TemporaryOutput::Create(const std::string& finalPath, bool /*executable: Windows has no such mode*/) {
  Remove();
  finalPath_ = finalPath;
  std::random_device random;
  constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = finalPath + ".partial-";
    for (int i = 0; i < 6; ++i) candidate += kDigits[random() % (sizeof kDigits - 1)];
    std::wstring wide = LongPathOf(candidate);
    SlotsLocked locked;
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      SetErrnoFromLastError();
      return Status::Fail("cannot write " + finalPath + ": " + std::strerror(errno));
    }
    CloseHandle(file);
    slot_ = ClaimSlot(wide);
    path_ = candidate;
    return Status();
  }
  return Status::Fail("cannot write " + finalPath + ": no free temporary name beside it");
}

Status TemporaryOutput::Commit() {
  SlotsLocked locked;
  if (!RenameFile(path_, finalPath_)) return Status::Fail("cannot write " + finalPath_ + ": " + std::strerror(errno));
  ReleaseSlot(slot_);
  slot_ = -1;
  path_.clear();
  return Status();
}

void RemoveTemporaryOutputsOnSignals() { SetConsoleCtrlHandler(RemoveAndEnd, TRUE); }

}  // namespace mkupdate
