// A folder of its own for one test, removed with everything in it when the test ends.
#pragma once
#include <filesystem>
#include <random>
#include <string>

#include "byte_io.h"
#include "system_files.h"

namespace mkupdate {

class TempDir {
 public:
  // create_directory returns false without an error when the name is taken, and the loop then
  // tries another number. A real error ends the loop and leaves path_ empty, which the destructor
  // takes as nothing to remove.
  TempDir() {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty() && !ec; ++attempt) {
      const std::filesystem::path candidate = base / ("mkupdate-test-" + std::to_string(random()));
      if (std::filesystem::create_directory(candidate, ec)) path_ = TextOf(candidate);
    }
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(PathOf(path_), ec);
  }
  // Two objects with one path would each remove the folder, the first while the other still used
  // it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Writes a file, creating its folders.
inline void PutFile(const std::string& path, const std::string& content) {
  std::error_code ec;
  std::filesystem::create_directories(PathOf(path).parent_path(), ec);
  WriteWholeFile(path, Bytes(content.begin(), content.end()));
}

// A file that cannot be read gives a marker, so a comparison fails with a readable text.
inline std::string FileText(const std::string& path) {
  Bytes data;
  if (!ReadWholeFile(path, data).ok()) return "<unreadable>";
  return std::string(data.begin(), data.end());
}

}  // namespace mkupdate
