// mkupdate build: from an old and a new product tree and a configuration, the update
// executable (the updater with the update script packed behind it).
#pragma once
#include <cstdio>
#include <string>

#include "archive_writer.h"
#include "status.h"

namespace mkupdate {

struct BuildOptions {
  std::string oldTree;
  std::string newTree;
  std::string configPath;
  std::string stubPath;
  std::string output;
  size_t entrySize = kDefaultEntrySize;
  bool quiet = false;
};

// Reads the trees and never writes below them. Messages and progress go to log.
Status BuildUpdate(const BuildOptions& options, std::FILE* log);

}  // namespace mkupdate
