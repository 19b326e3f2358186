#include "tests/campaign/folder_state.h"

#include <windows.h>

#include <algorithm>

#include "tests/support/temp_folder.h"

namespace {

bool IsFolderEntry(const std::string& relative) { return !relative.empty() && relative.back() == '\\'; }

// Resets the attributes first, because DeleteFileA refuses a read-only file. A folder's path must
// end with a backslash, since EmptyFolder appends its search pattern directly.
void RemoveEntry(const std::string& path, bool folder) {
  ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (folder) {
    EmptyFolder(path);
    ::RemoveDirectoryA(path.c_str());
  } else {
    ::DeleteFileA(path.c_str());
  }
}

}  // namespace

void EmptyFolder(const std::string& folder) {
  std::vector<std::string> entries;
  WIN32_FIND_DATAA found;
  HANDLE search = ::FindFirstFileA((folder + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = found.cFileName;
    if (name == "." || name == "..") continue;
    entries.push_back((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? name + "\\" : name);
  } while (::FindNextFileA(search, &found));
  ::FindClose(search);
  // Removal waits until the search is closed, so that it neither disturbs the listing nor meets an
  // open handle.
  for (const std::string& entry : entries) RemoveEntry(folder + entry, IsFolderEntry(entry));
}

void FolderSnapshot::Take(const std::string& folder) {
  m_files.clear();
  for (const std::string& relative : ListTree(folder)) {
    m_files[relative] = IsFolderEntry(relative) ? std::vector<unsigned char>() : ReadFileBytes(folder + relative);
  }
}

std::vector<std::string> FolderSnapshot::Differences(const std::string& folder) const {
  std::vector<std::string> differences;
  const std::vector<std::string> tree = ListTree(folder);
  for (const std::string& relative : tree) {
    const auto known = m_files.find(relative);
    if (known == m_files.end()) {
      differences.push_back("added " + relative);
    } else if (!IsFolderEntry(relative) && ReadFileBytes(folder + relative) != known->second) {
      differences.push_back("changed " + relative);
    }
  }
  for (const auto& [relative, bytes] : m_files) {
    // The binary search needs the tree in sorted order. A file "a" replaced by a folder gives
    // added "a\" and missing "a".
    if (!std::binary_search(tree.begin(), tree.end(), relative)) differences.push_back("missing " + relative);
  }
  return differences;
}

void FolderSnapshot::Restore(const std::string& folder) const {
  const std::vector<std::string> tree = ListTree(folder);
  // Deepest first, so that a folder is empty when its turn comes.
  for (auto entry = tree.rbegin(); entry != tree.rend(); ++entry) {
    if (m_files.count(*entry) == 0) RemoveEntry(folder + *entry, IsFolderEntry(*entry));
  }
  // The map runs in ascending order, so "sub\" is created before "sub\x.txt" is written into it.
  for (const auto& [relative, bytes] : m_files) {
    const std::string path = folder + relative;
    if (IsFolderEntry(relative)) {
      ::CreateDirectoryA(path.c_str(), nullptr);
      continue;
    }
    ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (ReadFileBytes(path) != bytes) WriteFileBytes(path, bytes);
  }
}
