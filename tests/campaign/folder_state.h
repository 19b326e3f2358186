// The files below a folder, taken once and put back after a variant changed them; and the
// emptying of a work folder.
#pragma once
#include <map>
#include <string>
#include <vector>

// Removes everything below folder (with a trailing backslash), read-only files too.
void EmptyFolder(const std::string& folder);

class FolderSnapshot {
 public:
  void Take(const std::string& folder);
  // The paths that differ from the snapshot: changed, missing or added.
  std::vector<std::string> Differences(const std::string& folder) const;
  // Makes the folder hold exactly the snapshot again.
  void Restore(const std::string& folder) const;

 private:
  std::map<std::string, std::vector<unsigned char>> m_files;  // folders with an empty entry
};
