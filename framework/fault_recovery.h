// Recovery points for the faults the runtime cannot report by return value (an allocation that
// fails, a container's broken precondition): the updater is built without exceptions, so such a
// fault ends the work back to the innermost recovery point of its thread that takes it.
#pragma once

#include <type_traits>

enum FaultKind : unsigned {
  kFaultNoMemory = 1u << 0,      // an allocation cannot be served
  kFaultPrecondition = 1u << 1,  // a container was asked for what it does not hold
  kAnyFault = kFaultNoMemory | kFaultPrecondition,
};

// Runs body(context) and returns true, or false when a fault of the given kinds ended it early.
// What body's callees had built on the stack is left as it is: its memory and handles stay with
// the process, which after such a fault reports it and ends.
bool RunRecoverable(unsigned kinds, void (*body)(void* context), void* context);

// Runs the callable as RunRecoverable does.
template <typename Body>
bool RunRecoverable(unsigned kinds, Body&& body) {
  return RunRecoverable(
      kinds, [](void* context) { (*static_cast<std::remove_reference_t<Body>*>(context))(); }, &body);
}

// Ends the work at the innermost recovery point of this thread that takes this kind of fault; the
// program ends when there is none, as it did where nothing could catch.
[[noreturn]] void RaiseFault(FaultKind kind);
