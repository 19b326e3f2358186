// One update of a product at a time: a named mutex per product key, held until the run ends.
#pragma once
#include <string>

#include "framework/handles.h"

// Takes the update lock of the product key into lock; false when another run holds it (or the
// lock cannot be made, which cannot prove that no other run holds it).
bool TakeUpdateLock(const std::string& productKeyName, CHandle& lock);
