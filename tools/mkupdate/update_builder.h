// mkupdate build: from an old and a new product tree and a configuration, the update
// executable (the updater with the update script packed behind it).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "status.h"

namespace mkupdate {

struct BuildOptions {
  std::vector<std::string> oldTrees;  // one update executable for each
  std::string newTree;
  std::string configPath;
  std::string stubPath;
  std::string output;  // with several old trees: see OutputPathFor
  size_t entrySize = kSpreadEntrySize;
  unsigned jobs = 0;          // threads comparing and differencing; 0: one per core
  uint64_t memoryBudget = 0;  // shared by the differences that run at once; 0: the engine's default
  bool quiet = false;         // no progress (warnings are shown)
  bool verbose = false;       // each file's record and why
  std::string cacheFolder{};  // differences kept between builds; empty: none
  bool offline = false;       // every difference must come from the cache: only assemble
};

// Reads the trees and never writes below them. Messages and progress go to log. Either every
// update executable is written, checked, or none is.
Status BuildUpdate(const BuildOptions& options, std::FILE* log);

// A difference that a build of these trees needs, and the key it is cached under.
struct PlannedDifference {
  std::string relativePath;  // in the new tree
  std::string oldPath, newPath;
  std::string targetName;  // UTF-8, for mkupdate diff --target-name
  int codePage = 0;
  uint64_t oldSize = 0, newSize = 0;
  uint64_t memory = 0;  // the budget the build gives it
  std::string key;
  bool cached = false;      // found, whole and fitting, in the cache
  bool describable = true;  // false: an old form of 4 GiB or more, shipped whole undifferenced
};

// What BuildUpdate would difference, without a stub or output; warnings go to log.
Status PlanBuild(const BuildOptions& options, std::vector<PlannedDifference>& differences, std::FILE* log);

// Where the update for one old tree goes: output itself for a single old tree; with several,
// output with "-NAME" put before its extension, NAME being the old tree's last folder name
// (-o update.exe --old v1.0 --old v1.1: update-v1.0.exe, update-v1.1.exe).
std::string OutputPathFor(const std::string& output, const std::string& oldTree, bool severalOldTrees);
// The last folder name of a tree's path, the name its [old."NAME"] table goes by.
std::string TreeName(const std::string& treePath);

}  // namespace mkupdate
