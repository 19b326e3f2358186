// The resident set as the system tells it.
#include "resident_limit.h"

#include "system_memory.h"

namespace delta {

void ResidentLimit::Check() {
  sinceCheck_ = 0;
  if (limit_ == 0 || mapped_.empty()) return;
  if (mkupdate::ResidentBytes() <= limit_) return;
  for (const mkupdate::MappedFile* file : mapped_) file->Release();
}

}  // namespace delta
