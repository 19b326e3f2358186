// The resident set as the system tells it.
#include "resident_limit.h"

#include "system_memory.h"

namespace mkupdate {

void ResidentLimit::Check() {
  sinceCheck_ = 0;
  if (limit_ == 0 || mapped_.empty()) return;
  if (ResidentBytes() <= limit_) return;
  for (const MappedFile* file : mapped_) file->Release();
}

}  // namespace mkupdate
