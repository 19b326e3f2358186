// The running executable of the host builds: the jobs on the host always read a file they are given.
#include "common/own_executable.h"

HANDLE OpenOwnExecutable() {
  ::SetLastError(ERROR_FILE_NOT_FOUND);
  return INVALID_HANDLE_VALUE;
}
