// The product trees: every file below a folder, and what changed between the old and the new.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "status.h"
#include "system_files.h"

namespace mkupdate {

struct TreeFile {
  std::string relativePath;  // UTF-8, '/' between folders
  std::string foldedPath;    // FoldCase(relativePath): the name as Windows compares it
  std::string fullPath;
  uint64_t size = 0;
  uint64_t lastWriteTime = 0;  // FILETIME
  FileIdentity identity;       // as the scan found it
};

struct Tree {
  std::vector<TreeFile> files;       // sorted by relativePath
  std::vector<std::string> folders;  // relative paths of every folder, sorted
};

// Links are refused: see RefuseLink. Folders are read on up to jobs threads.
Status ScanTree(const std::string& root, Tree& tree, unsigned jobs = 1);

// Byte for byte.
Status SameFileContent(const TreeFile& a, const TreeFile& b, bool& same);

enum class ChangeKind { kAdded, kRemoved, kChanged };

struct TreeChange {
  ChangeKind kind;
  const TreeFile* oldFile;  // removed, changed
  const TreeFile* newFile;  // added, changed
};

// Names are matched without regard to ASCII case, as Windows does; a file whose name changed
// only in case keeps its installed name. Removals come first, so that a removed file never
// takes away a file that the update writes. Folders that the update cannot bring to the new
// tree's state are warned of.
// Files in both trees are compared on up to jobs threads; progress (from any of them, when set)
// is told the bytes of each new file compared.
// sameContent, when set, decides whether two files of the same size are alike (else they are
// compared byte for byte).
using ComparedFn = std::function<void(uint64_t bytes)>;
using SameContentFn = std::function<Status(const TreeFile& a, const TreeFile& b, bool& same)>;
Status CompareTrees(const Tree& oldTree, const Tree& newTree, std::vector<TreeChange>& changes,
                    std::vector<std::string>& warnings, unsigned jobs = 1, const ComparedFn& progress = ComparedFn(),
                    const SameContentFn& sameContent = SameContentFn());

}  // namespace mkupdate
