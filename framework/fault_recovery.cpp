// Recovery points as a chain per thread, kept in a thread-local slot of the system's: the
// compiler's own thread-local variables would need the threads library that this build leaves out.
#include "framework/fault_recovery.h"

#include <windows.h>

#include <cstdlib>

namespace {

struct RecoveryPoint {
  void* jump[5];  // what __builtin_setjmp saves
  unsigned kinds;
  RecoveryPoint* outer;
};

// The slot's index plus one, taken before any thread but the first starts: 0 while there is none,
// before the program's initialisers have run or when the system had no slot to give.
const DWORD g_slotPlusOne = ::TlsAlloc() + 1;

// TlsGetValue clears the thread's last error, which the code around a recovery point may still be
// about to record.
RecoveryPoint* Innermost() {
  if (g_slotPlusOne == 0) return nullptr;
  const DWORD lastError = ::GetLastError();
  auto* point = static_cast<RecoveryPoint*>(::TlsGetValue(g_slotPlusOne - 1));
  ::SetLastError(lastError);
  return point;
}

void SetInnermost(RecoveryPoint* point) {
  if (g_slotPlusOne != 0) ::TlsSetValue(g_slotPlusOne - 1, point);
}

}  // namespace

bool RunRecoverable(unsigned kinds, void (*body)(void*), void* context) {
  RecoveryPoint point;
  point.kinds = kinds;
  point.outer = Innermost();
  if (__builtin_setjmp(point.jump) != 0) {
    // RaiseFault has made this point's outer one the innermost.
    return false;
  }
  SetInnermost(&point);
  body(context);
  SetInnermost(point.outer);
  return true;
}

void RaiseFault(FaultKind kind) {
  RecoveryPoint* point = Innermost();
  while (point != nullptr && (point->kinds & kind) == 0) point = point->outer;
  if (point == nullptr) std::abort();
  SetInnermost(point->outer);
  __builtin_longjmp(point->jump, 1);
}
