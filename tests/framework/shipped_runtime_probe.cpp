// Meets the fault that its argument names, in the runtime of the shipped programs. Exit code 10
// when a recovery point ended the work, 11 when the work went to its end, 1 for an unknown case;
// the runtime's own end of the program (abort) gives 3.
#include <windows.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "framework/fault_recovery.h"

namespace {

// Read and kept at run time, so that the compiler can neither know the sizes nor leave out an
// allocation whose block nobody would use.
volatile std::size_t g_tooMuch = 0xFFF00000u;  // more than a 32-bit process can ever be given
volatile std::size_t g_one = 1;
char* volatile g_block = nullptr;

void NewArray() { g_block = new char[g_tooMuch]; }

void NewWithoutThrowing() {
  g_block = new (std::nothrow) char[g_tooMuch];
  if (g_block != nullptr) ::ExitProcess(12);  // the allocation should have failed
}

void StringBeyondItsLimit() {
  std::string text;
  text.reserve(text.max_size() + g_one);
}

void ElementPastTheEnd() {
  std::vector<int> values(2);
  values.at(values.size() + g_one - 1) = 1;
}

int Run(unsigned kinds, void (*work)()) {
  return RunRecoverable(kinds, [work] { work(); }) ? 11 : 10;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  if (__argc < 2) return 1;
  const char* name = __argv[1];
  if (std::strcmp(name, "new") == 0) return Run(kFaultNoMemory, NewArray);
  if (std::strcmp(name, "nothrow-new") == 0) return Run(kFaultNoMemory, NewWithoutThrowing);
  if (std::strcmp(name, "string-length") == 0) return Run(kFaultNoMemory, StringBeyondItsLimit);
  if (std::strcmp(name, "at") == 0) return Run(kAnyFault, ElementPastTheEnd);
  if (std::strcmp(name, "at-where-only-memory-is-taken") == 0) return Run(kFaultNoMemory, ElementPastTheEnd);
  if (std::strcmp(name, "new-outside-any-point") == 0) {
    NewArray();
    return 11;
  }
  return 1;
}
