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
  size_t entrySize = kDefaultEntrySize;
  unsigned jobs = 0;           // threads comparing and differencing; 0: one per core
  uint64_t memoryBudget = 0;   // shared by the differences that run at once; 0: the engine's default
  bool quiet = false;          // no progress (warnings are shown)
  bool verbose = false;        // each file's record and why
};

// Reads the trees and never writes below them. Messages and progress go to log. Either every
// update executable is written, checked, or none is.
Status BuildUpdate(const BuildOptions& options, std::FILE* log);

// Where the update for one old tree goes: output itself for a single old tree; with several,
// output with "-NAME" put before its extension, NAME being the old tree's last folder name
// (-o update.exe --old v1.0 --old v1.1: update-v1.0.exe, update-v1.1.exe).
std::string OutputPathFor(const std::string& output, const std::string& oldTree, bool severalOldTrees);
// The last folder name of a tree's path, the name its [old."NAME"] table goes by.
std::string TreeName(const std::string& treePath);

}  // namespace mkupdate
