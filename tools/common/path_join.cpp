// Path joining, the same on every system.
#include "system_files.h"

namespace mkupdate {

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  const size_t separator = folder.find_last_of(std::string("/") + kPathSeparator);
  const char joint = separator == std::string::npos ? kPathSeparator : folder[separator];
  return folder.back() == joint ? folder + name : folder + joint + name;
}

}  // namespace mkupdate
