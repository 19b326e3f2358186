#include "tests/support/own_handles.h"

#include <windows.h>

// Wine answers GetProcessHandleCount with 0, and asking it for the system's handle table while
// other processes start and exit brings its server down; so this process's handle values are
// tried one by one. Both systems hand out the lowest free value, so the open ones are dense and
// the table ends where a run of free values begins. The work measured holds far fewer than the
// run's length at once, so a handle it leaves open always lies before that run.
size_t CountOwnHandles() {
  constexpr int kFreeRunAtTheEnd = 64;
  size_t count = 0;
  int free = 0;
  for (ULONG_PTR value = 4; free < kFreeRunAtTheEnd; value += 4) {
    DWORD flags = 0;
    if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
      ++count;
      free = 0;
    } else {
      ++free;
    }
  }
  return count;
}
