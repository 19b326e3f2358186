// One update of a product at a time: a named mutex per product key, held until the update job
// ends.
#pragma once
#include <string>

#include "framework/handles.h"

enum class UpdateLock {
  kTaken,          // lock holds it now
  kHeldElsewhere,  // another run holds it
  kCannotBeMade,   // no mutex of that name can be made (a name too long, a name another object has)
};

// Takes the update lock of the product key into lock.
UpdateLock TakeUpdateLock(const std::string& productKeyName, CHandle& lock);
