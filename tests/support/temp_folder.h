// A fresh folder for one test case, removed with everything in it afterwards.
#pragma once
#include <string>
#include <vector>

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder's path with a trailing backslash.
  const std::string& Path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + name; }

 private:
  std::string m_path;
};

// Whole-file helpers for test data.
bool WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes);
bool WriteFileText(const std::string& path, const std::string& text);
std::vector<unsigned char> ReadFileBytes(const std::string& path);
bool FileExists(const std::string& path);
// The file identity of path (its index on its volume); 0 when it cannot be read.
unsigned long long FileIndex(const std::string& path);
// Every file and folder below folder (which ends with a backslash), relative, sorted; folders
// end with a backslash.
std::vector<std::string> ListTree(const std::string& folder);
