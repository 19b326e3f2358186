// How many kernel handles this process holds, for leak checks before and after a piece of work.
#pragma once
#include <cstddef>

// Allocates nothing on the process's heaps.
size_t CountOwnHandles();
