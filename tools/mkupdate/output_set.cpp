// A file that an output replaces is first moved aside under a temporary name of its own, so that it
// can be brought back when a later output fails; once all are in place those names are removed.
#include "output_set.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "file_kind.h"
#include "system_files.h"

namespace mkupdate {

Status CheckOutputPath(const std::string& path) {
  FileFacts facts;
  if (FactsAt(path, facts)) {
    if (facts.type != std::filesystem::file_type::regular) {
      return Status::Fail("output " + path + " is " + FileKindName(facts.type) +
                          "; give the path of a file to write (a file already there is replaced)");
    }
  } else if (errno != ENOENT && errno != ENOTDIR) {  // a folder that is none is named below
    return Status::Fail("cannot write " + path + ": " + std::strerror(errno));
  }
  std::filesystem::path parent = PathOf(path).parent_path();
  const std::string folder = parent.empty() ? "." : TextOf(parent);
  FileFacts folderFacts;
  if (!FactsAt(folder, folderFacts)) {
    const bool missing = errno == ENOENT;
    return Status::Fail(
        "cannot write " + path + ": its folder " + folder + " " +
        (missing ? "does not exist; create it first" : "cannot be used: " + std::string(std::strerror(errno))));
  }
  if (folderFacts.type != std::filesystem::file_type::directory) {
    return Status::Fail("cannot write " + path + ": " + folder + " is " + FileKindName(folderFacts.type) +
                        ", not a folder");
  }
  // Whether the folder takes a new file is known only by making one.
  TemporaryOutput probe;
  return probe.Create(path);
}

Status CommitAll(std::vector<TemporaryOutput>& outputs) {
  std::vector<TemporaryOutput> previous(outputs.size());
  std::vector<bool> movedAside(outputs.size(), false), placed(outputs.size(), false);
  const auto undo = [&](Status failure) {
    for (size_t i = 0; i < outputs.size(); ++i) {
      const std::string& path = outputs[i].finalPath();
      if (placed[i]) RemoveFile(path);
      if (movedAside[i]) RenameFile(previous[i].path(), path);
    }
    return failure;
  };
  for (size_t i = 0; i < outputs.size(); ++i) {
    const std::string& path = outputs[i].finalPath();
    FileFacts facts;
    if (!FactsAt(path, facts)) continue;
    Status status = previous[i].Create(path);
    if (!status.ok()) return undo(status);
    if (!RenameFile(path, previous[i].path()))
      return undo(Status::Fail("cannot replace " + path + ": " + std::strerror(errno)));
    movedAside[i] = true;
  }
  for (size_t i = 0; i < outputs.size(); ++i) {
    Status status = outputs[i].Commit();
    if (!status.ok()) return undo(status);
    placed[i] = true;
  }
  return Status();
}

}  // namespace mkupdate
