// Linked into the shipped binaries only (not the tests): the C++ runtime's error reporting,
// replaced by what a GUI program without a console can use. The library's own versions drag in
// its symbol demangler, stdio, and logic_error with its copy-on-write strings, which made up
// half of the update stub.
#include <cstdlib>
#include <exception>
#include <new>

namespace {

// Thrown where the library would throw logic_error or one of its kin: a broken precondition,
// which ends the operation the way such an exception did (a window procedure's catch-all, or
// termination), without a message nobody could read.
struct PreconditionFault : std::exception {
  const char* what() const noexcept override { return "precondition"; }
};

}  // namespace

namespace __gnu_cxx {

// Ends the program; the library's handler would print the exception's demangled type to a
// console that a GUI program does not have.
void __verbose_terminate_handler() { std::abort(); }

}  // namespace __gnu_cxx

namespace std {

// A container's bounds check (_GLIBCXX_ASSERTIONS) failed.
void __glibcxx_assert_fail(const char*, int, const char*, const char*) noexcept { std::abort(); }

// More than can be allocated is asked for: as good as out of memory, which the updater handles.
void __throw_bad_alloc() { throw std::bad_alloc(); }
void __throw_bad_array_new_length() { throw std::bad_alloc(); }
void __throw_length_error(const char*) { throw std::bad_alloc(); }

void __throw_logic_error(const char*) { throw PreconditionFault(); }
void __throw_invalid_argument(const char*) { throw PreconditionFault(); }
void __throw_out_of_range(const char*) { throw PreconditionFault(); }
void __throw_out_of_range_fmt(const char*, ...) { throw PreconditionFault(); }

}  // namespace std
