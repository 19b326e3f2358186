/*
 * Lists, copies and compares folder trees by way of one map from relative path to file. CopyTree
 * and TreeDifferences both work from ListTreeFiles, so an empty folder is neither recreated nor
 * reported. Paths are joined by plain concatenation, which is why the folders need their trailing
 * backslash.
 */
#include "tests/e2e/product_tree.h"

#include "tests/support/temp_folder.h"

namespace {

// The folder part of a relative path, with its trailing backslash; "" for a file at the root.
std::string FolderOf(const std::string& relative) {
  const size_t slash = relative.find_last_of('\\');
  return slash == std::string::npos ? "" : relative.substr(0, slash + 1);
}

bool CreateFolders(const std::string& root, const std::string& relativeFolder) {
  // CreateDirectoryA makes one level at a time, so parents come first: "a\b\" creates "a", then
  // "a\b". An empty relativeFolder creates nothing.
  for (size_t at = relativeFolder.find('\\'); at != std::string::npos; at = relativeFolder.find('\\', at + 1)) {
    const std::string folder = root + relativeFolder.substr(0, at);
    if (!::CreateDirectoryA(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return true;
}

}  // namespace

std::map<std::string, TreeFile> ListTreeFiles(const std::string& folder) {
  std::map<std::string, TreeFile> files;
  for (const std::string& relative : ListTree(folder)) {
    if (relative.back() == '\\') continue;
    TreeFile& file = files[relative];
    file.path = folder + relative;
    // Zeroed so that a failed query leaves a last-write time of zero.
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    ::GetFileAttributesExA(file.path.c_str(), GetFileExInfoStandard, &data);
    file.lastWrite = data.ftLastWriteTime;
  }
  return files;
}

bool CopyTree(const std::string& source, const std::string& target) {
  for (const auto& [relative, file] : ListTreeFiles(source)) {
    if (!CreateFolders(target, FolderOf(relative))) return false;
    // FALSE lets the copy replace an existing file. A failure leaves the files copied so far in
    // place.
    if (!::CopyFileA(file.path.c_str(), (target + relative).c_str(), FALSE)) return false;
  }
  return true;
}

// Names are compared with case: "A.txt" against "a.txt" gives one missing and one extra.
std::vector<std::string> TreeDifferences(const std::string& expected, const std::string& actual) {
  std::vector<std::string> differences;
  const auto want = ListTreeFiles(expected);
  const auto have = ListTreeFiles(actual);
  for (const auto& [relative, file] : want) {
    const auto found = have.find(relative);
    if (found == have.end()) {
      differences.push_back("missing: " + relative);
    } else if (ReadFileBytes(file.path) != ReadFileBytes(found->second.path)) {
      differences.push_back("other bytes: " + relative);
    }
  }
  for (const auto& [relative, file] : have) {
    if (want.count(relative) == 0) differences.push_back("extra: " + relative);
  }
  return differences;
}

bool SameWholeSecond(const FILETIME& a, const FILETIME& b) {
  const auto seconds = [](const FILETIME& time) {
    // FILETIME counts 100 ns units, and the division cuts off the fraction: 1.9 s and 2.0 s
    // differ.
    return ((static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime) / 10000000;
  };
  return seconds(a) == seconds(b);
}
