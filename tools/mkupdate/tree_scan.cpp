// Tree walking folder by folder, and the comparison of two trees by name and content.
#include "tree_scan.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <set>

#include "file_kind.h"
#include "file_time.h"
#include "parallel_work.h"
#include "system_files.h"
#include "windows_names.h"

namespace fs = std::filesystem;

namespace mkupdate {
namespace {

// Turns a product folder into sorted lists of its files and folders, and two such lists into the
// removals and writes that lead from the old tree to the new. A scan comes first for each tree;
// the comparison then pairs files through maps keyed by folded name, reads the pairs of equal
// size, and adds warnings about folders. The resulting changes point at the files inside both
// trees, so those trees must outlive the changes and keep their file lists untouched. Failures
// travel back as a Status.
struct FileCloser {
  // unique_ptr skips its deleter for a null pointer, so a failed fopen never reaches fclose.
  void operator()(FILE* f) const { std::fclose(f); }
};

// The tree's files in the order of their names as Windows compares them; two names it takes for
// one file are refused.
Status SortByFoldedName(const Tree& tree, const std::string& which, std::vector<const TreeFile*>& sorted) {
  sorted.clear();
  sorted.reserve(tree.files.size());
  for (const TreeFile& file : tree.files) sorted.push_back(&file);
  // Stable: of two names alike, the first in the tree's own order is named first.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const TreeFile* a, const TreeFile* b) { return a->foldedPath < b->foldedPath; });
  for (size_t i = 1; i < sorted.size(); ++i) {
    if (sorted[i - 1]->foldedPath == sorted[i]->foldedPath) {
      return Status::Fail(which + " tree holds '" + sorted[i - 1]->relativePath + "' and '" + sorted[i]->relativePath +
                          "', which Windows takes for the same file");
    }
  }
  return Status();
}

const TreeFile* FindFolded(const std::vector<const TreeFile*>& sorted, const std::string& folded) {
  auto it = std::lower_bound(sorted.begin(), sorted.end(), folded,
                             [](const TreeFile* file, const std::string& key) { return file->foldedPath < key; });
  return it != sorted.end() && (*it)->foldedPath == folded ? *it : nullptr;
}

// A link is refused, file or folder alike: the update carries files, and which of a link's two
// names a player's tree should get is the publisher's choice, not ours.
Status RefuseLink(const std::string& root, const std::string& relative, const std::string& path) {
  std::error_code ec;
  fs::path target = fs::read_symlink(PathOf(path), ec);
  return Status::Fail(root + ": '" + relative + "' is a symbolic link" +
                      (ec ? std::string() : " to '" + TextOf(target) + "'") +
                      "; a product tree holds files and folders only: put the file or folder "
                      "itself there (cp -rL copies a tree with its links followed)");
}

// Reads one folder's entries: files into the tree, folders onto pending. Every error ends the
// scan with the path it concerns: a tree read in part would make an update that deletes the
// files it did not see, or ships those the old tree did not show as new.
Status ScanFolder(const std::string& root, const std::string& folder, const std::string& folderRelative, Tree& tree,
                  std::vector<std::pair<std::string, std::string>>& pending) {
  std::vector<FolderEntry> entries;
  std::string failedEntry;
  // Each file with its identity and checked readable: a file the build could not read later is
  // refused now, by name, before anything is decided from the tree.
  if (!ListFolder(folder, entries, failedEntry, Listing::kReadableFiles)) {
    if (!failedEntry.empty())
      return Status::Fail("cannot read " + JoinPath(folder, failedEntry) + ": " + std::strerror(errno));
    return Status::Fail("cannot read folder " + folder + ": " + std::strerror(errno));
  }
  for (const FolderEntry& entry : entries) {
    const std::string path = JoinPath(folder, entry.name);
    std::string relative = (folderRelative.empty() ? "" : folderRelative + "/") + entry.name;
    if (entry.facts.type == fs::file_type::symlink) return RefuseLink(root, relative, path);
    if (entry.facts.type == fs::file_type::directory) {
      tree.folders.push_back(relative);
      pending.emplace_back(path, relative);
      continue;
    }
    if (entry.facts.type != fs::file_type::regular) {
      return Status::Fail(path + " is " + FileKindName(entry.facts.type) +
                          "; a product tree holds regular files and folders only");
    }
    Status name = CheckWindowsName(relative);
    if (!name.ok()) return Status::Fail(root + ": " + name.message());
    TreeFile file;
    file.relativePath = relative;
    file.foldedPath = FoldCase(relative);
    file.fullPath = path;
    file.size = entry.facts.size;
    file.lastWriteTime = entry.facts.lastWriteTime;
    file.identity = entry.facts.identity;
    tree.files.push_back(std::move(file));
  }
  return Status();
}

// Folders the updater cannot make or remove: it writes files (creating their folders) and
// deletes files, nothing else. Warned of for the topmost folder of each such branch.
void WarnOfFolders(const Tree& oldTree, const Tree& newTree, std::vector<std::string>& warnings) {
  auto folded = [](const std::vector<std::string>& folders) {
    std::set<std::string> out;
    for (const std::string& folder : folders) out.insert(FoldCase(folder));
    return out;
  };
  auto holdsFiles = [](const Tree& tree, const std::string& folder) {
    std::string prefix = FoldCase(folder) + "/";
    for (const TreeFile& file : tree.files) {
      if (file.foldedPath.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
  };
  auto below = [](const std::string& folder, const std::string& last) {
    return !last.empty() && folder.compare(0, last.size() + 1, last + "/") == 0;
  };
  std::set<std::string> oldFolders = folded(oldTree.folders), newFolders = folded(newTree.folders);
  std::string last;
  for (const std::string& folder : newTree.folders) {
    if (below(folder, last) || oldFolders.count(FoldCase(folder)) || holdsFiles(newTree, folder)) continue;
    warnings.push_back("folder '" + folder +
                       "' of the new tree holds no file and is not in the old "
                       "tree: the updater only writes files, so players will not get it");
    last = folder;
  }
  last.clear();
  for (const std::string& folder : oldTree.folders) {
    if (below(folder, last) || newFolders.count(FoldCase(folder))) continue;
    warnings.push_back("folder '" + folder +
                       "' of the old tree is not in the new tree: the updater "
                       "removes its files but not the folder, which stays behind, emptied, on players' machines");
    last = folder;
  }
}

}  // namespace

Status SameFileContent(const TreeFile& a, const TreeFile& b, bool& same) {
  same = false;
  if (a.size != b.size) return Status();
  std::unique_ptr<FILE, FileCloser> fa(OpenFile(a.fullPath, "rb"));
  if (!fa) return Status::Fail("cannot read " + a.fullPath + ": " + std::strerror(errno));
  std::unique_ptr<FILE, FileCloser> fb(OpenFile(b.fullPath, "rb"));
  if (!fb) return Status::Fail("cannot read " + b.fullPath + ": " + std::strerror(errno));
  // Sized to the files and left unfilled, without stdio's own buffers: thousands of small files
  // must not each pay for two zeroed megabytes.
  const size_t piece = static_cast<size_t>(std::min<uint64_t>(a.size + 1, 1 << 20));
  std::unique_ptr<char[]> ba(new char[piece]), bb(new char[piece]);
  std::setvbuf(fa.get(), nullptr, _IONBF, 0);
  std::setvbuf(fb.get(), nullptr, _IONBF, 0);
  uint64_t compared = 0;
  while (true) {
    size_t na = std::fread(ba.get(), 1, piece, fa.get());
    if (std::ferror(fa.get())) return Status::Fail("cannot read " + a.fullPath + ": " + std::strerror(errno));
    size_t nb = std::fread(bb.get(), 1, piece, fb.get());
    if (std::ferror(fb.get())) return Status::Fail("cannot read " + b.fullPath + ": " + std::strerror(errno));
    if (na != nb || std::memcmp(ba.get(), bb.get(), na) != 0) return Status();
    compared += na;
    if (na == 0) break;
  }
  // Both ended early alike: the files changed since the scan, and "same" would be a guess.
  if (compared != a.size)
    return Status::Fail(a.fullPath + " and " + b.fullPath + " changed while the update was built");
  same = true;
  return Status();
}

Status ScanTree(const std::string& root, Tree& tree, unsigned jobs) {
  tree = Tree();
  FileFacts rootFacts;
  if (!FactsAt(root, rootFacts))
    return Status::Fail("'" + root + "' is not a folder that can be read: " + std::strerror(errno));
  if (rootFacts.type != fs::file_type::directory) {
    return Status::Fail("'" + root + "' is not a folder; give the folder of a product tree");
  }
  // Folder by folder, the folders of one depth on up to jobs threads, each with its path relative
  // to the root; a loop rather than recursion, so that no depth of folders can exhaust ours.
  std::vector<std::pair<std::string, std::string>> depth{{root, std::string()}};
  while (!depth.empty()) {
    std::vector<Tree> found(depth.size());
    std::vector<std::vector<std::pair<std::string, std::string>>> below(depth.size());
    Status status = RunInParallel(depth.size(), jobs, [&](size_t i) {
      return ScanFolder(root, depth[i].first, depth[i].second, found[i], below[i]);
    });
    if (!status.ok()) return status;
    depth.clear();
    for (size_t i = 0; i < found.size(); ++i) {
      std::move(found[i].files.begin(), found[i].files.end(), std::back_inserter(tree.files));
      std::move(found[i].folders.begin(), found[i].folders.end(), std::back_inserter(tree.folders));
      std::move(below[i].begin(), below[i].end(), std::back_inserter(depth));
    }
  }
  std::sort(tree.files.begin(), tree.files.end(),
            [](const TreeFile& a, const TreeFile& b) { return a.relativePath < b.relativePath; });
  std::sort(tree.folders.begin(), tree.folders.end());
  return Status();
}

Status CompareTrees(const Tree& oldTree, const Tree& newTree, std::vector<TreeChange>& changes,
                    std::vector<std::string>& warnings, unsigned jobs, const ComparedFn& progress,
                    const SameContentFn& sameContent) {
  changes.clear();
  std::vector<const TreeFile*> oldSorted, newSorted;
  Status status = SortByFoldedName(oldTree, "the old", oldSorted);
  if (status.ok()) status = SortByFoldedName(newTree, "the new", newSorted);
  if (!status.ok()) return status;

  // The updater cannot remove folders: an old folder where the new tree has a file would make
  // the file's write fail on every player's machine.
  for (const std::string& folder : oldTree.folders) {
    if (const TreeFile* file = FindFolded(newSorted, FoldCase(folder))) {
      return Status::Fail("'" + file->relativePath +
                          "' is a folder in the old tree and a file in the new one; the updater "
                          "cannot remove folders");
    }
  }

  // Both lists in the order of the folded names, gone through side by side. Added files and files
  // in both trees come in the order of the new tree's folded names: written changes keep that
  // order, added and changed files mixed.
  std::vector<TreeChange> removed, written, both;
  size_t nextOld = 0;
  for (const TreeFile* newFile : newSorted) {
    while (nextOld < oldSorted.size() && oldSorted[nextOld]->foldedPath < newFile->foldedPath) {
      removed.push_back(TreeChange{ChangeKind::kRemoved, oldSorted[nextOld++], nullptr});
    }
    if (nextOld == oldSorted.size() || oldSorted[nextOld]->foldedPath != newFile->foldedPath) {
      written.push_back(TreeChange{ChangeKind::kAdded, nullptr, newFile});
      continue;
    }
    const TreeFile* oldFile = oldSorted[nextOld++];
    if (oldFile->relativePath != newFile->relativePath) {
      warnings.push_back("'" + oldFile->relativePath + "' is '" + newFile->relativePath +
                         "' in the new tree; the installed name keeps its case");
    }
    both.push_back(TreeChange{ChangeKind::kChanged, oldFile, newFile});
    written.push_back(both.back());
  }
  while (nextOld < oldSorted.size()) removed.push_back(TreeChange{ChangeKind::kRemoved, oldSorted[nextOld++], nullptr});
  std::vector<char> same(both.size(), 0);
  status = RunInParallel(
      both.size(), jobs,
      [&](size_t i) {
        bool equal = false;
        const TreeFile& oldFile = *both[i].oldFile;
        const TreeFile& newFile = *both[i].newFile;
        Status compared = sameContent && oldFile.size == newFile.size ? sameContent(oldFile, newFile, equal)
                                                                      : SameFileContent(oldFile, newFile, equal);
        same[i] = equal;
        if (progress) progress(both[i].newFile->size);
        return compared;
      },
      sameContent ? kSmallTasksPerTake : 1);
  if (!status.ok()) return status;
  // Those found alike go; both holds them in the order written does.
  std::vector<TreeChange> kept;
  size_t next = 0;
  for (const TreeChange& change : written) {
    if (change.kind == ChangeKind::kAdded || same[next++] == 0) kept.push_back(change);
  }
  written = std::move(kept);
  WarnOfFolders(oldTree, newTree, warnings);
  changes = std::move(removed);
  changes.insert(changes.end(), written.begin(), written.end());
  return Status();
}

}  // namespace mkupdate
