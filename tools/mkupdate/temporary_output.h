// An output file written under a temporary name in its own folder and renamed to its name only
// when all is done, so that a failed or interrupted run leaves neither the output nor a part of it.
#pragma once
#include <string>

#include "status.h"

namespace mkupdate {

class TemporaryOutput {
 public:
  TemporaryOutput() = default;
  ~TemporaryOutput();
  TemporaryOutput(const TemporaryOutput&) = delete;
  TemporaryOutput& operator=(const TemporaryOutput&) = delete;

  // Creates an empty file beside finalPath ("<finalPath>.partial-XXXXXX") with the permissions a
  // new file (or, for executable, a new program) gets under the umask.
  Status Create(const std::string& finalPath, bool executable = false);
  const std::string& path() const { return path_; }
  const std::string& finalPath() const { return finalPath_; }
  // Renames the file to its final name; afterwards it is no longer removed.
  Status Commit();

 private:
  void Remove();

  std::string path_;
  std::string finalPath_;
  int slot_ = -1;
};

// Removes every temporary output still open when SIGINT, SIGTERM or SIGHUP ends the process.
void RemoveTemporaryOutputsOnSignals();

}  // namespace mkupdate
