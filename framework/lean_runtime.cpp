// Linked into the shipped binaries only (not the tests): the C++ runtime's allocation and error
// reporting, for a program built without exceptions. The library's own versions throw, which
// needs the unwinder and the threads library its locks come from (a quarter of the update stub),
// and its error reporting drags in logic_error with its copy-on-write strings.
#include <cstdlib>
#include <new>

#include "framework/fault_recovery.h"

namespace {

void* Allocate(std::size_t size) {
  // Every allocation gets an address of its own, even one of no bytes.
  return std::malloc(size == 0 ? 1 : size);
}

void* AllocateOrRaise(std::size_t size) {
  void* block = Allocate(size);
  if (block == nullptr) RaiseFault(kFaultNoMemory);
  return block;
}

}  // namespace

void* operator new(std::size_t size) { return AllocateOrRaise(size); }
void* operator new[](std::size_t size) { return AllocateOrRaise(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace std {

// A container's bounds check (_GLIBCXX_ASSERTIONS) failed.
void __glibcxx_assert_fail(const char*, int, const char*, const char*) noexcept { std::abort(); }

// More than can be allocated is asked for: as good as out of memory, which the updater handles.
void __throw_bad_alloc() { RaiseFault(kFaultNoMemory); }
void __throw_bad_array_new_length() { RaiseFault(kFaultNoMemory); }
void __throw_length_error(const char*) { RaiseFault(kFaultNoMemory); }

// A broken precondition ends the operation the way its exception did: at a window procedure's
// recovery point, or by ending the program.
void __throw_logic_error(const char*) { RaiseFault(kFaultPrecondition); }
void __throw_invalid_argument(const char*) { RaiseFault(kFaultPrecondition); }
void __throw_out_of_range(const char*) { RaiseFault(kFaultPrecondition); }
void __throw_out_of_range_fmt(const char*, ...) { RaiseFault(kFaultPrecondition); }

}  // namespace std
