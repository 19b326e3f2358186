#include "script/update_lock.h"

#include <windows.h>

UpdateLock TakeUpdateLock(const std::string& productKeyName, CHandle& lock) {
  // Key names compare without case and cannot hold a backslash of their own; an object name
  // may hold none but the namespace's.
  std::string name = productKeyName;
  ::CharUpperBuffA(name.data(), static_cast<DWORD>(name.size()));
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  // The mutex is never owned: its existence is the lock, and it goes when the last handle closes,
  // however the run that held it ended.
  lock.Attach(::CreateMutexA(nullptr, FALSE, ("ORBA.Update." + name).c_str()));
  if (!lock.IsValid()) {
    return UpdateLock::kCannotBeMade;
  }
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    lock.Close();
    return UpdateLock::kHeldElsewhere;
  }
  return UpdateLock::kTaken;
}
