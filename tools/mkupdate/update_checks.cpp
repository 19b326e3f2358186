// Checks against the trees. Names are compared as Windows compares them (FoldCase), with '\' or
// '/' between folders in follow_up, as the install folder is joined with a backslash.
#include "update_checks.h"

#include "byte_io.h"
#include "version_resource.h"
#include "windows_names.h"

namespace mkupdate {
namespace {

// Weighs a configuration and the scanned trees against what the updater will do with them on a
// player's machine. The three checks share no state, so none depends on another having run; two of
// them look files up through FindFile. A setting that cannot work comes back as a failed Status,
// while conditions that are only doubtful are appended to the caller's warnings, which are never
// cleared here.
constexpr const char* kProductExecutable = "Tarvo.EXE";

const TreeFile* FindFile(const Tree& tree, const std::string& name) {
  std::string key = FoldCase(name);
  for (const TreeFile& file : tree.files) {
    if (file.foldedPath == key) return &file;
  }
  return nullptr;
}

}  // namespace

Status CheckFollowUp(const UpdateConfig& config, const Tree& newTree, const std::string& newTreePath) {
  if (config.followUp.empty()) return Status();
  std::string name = config.followUp;
  // Swaps one character for one, so a position found in name also fits config.followUp, which the
  // message below cuts at the same blank.
  for (char& c : name) c = c == '\\' ? '/' : c;
  if (FindFile(newTree, name) != nullptr) return Status();
  std::string prefix = config.followUpWhere + ": follow_up '" + config.followUp + "'";
  // The whole name was tried first, so a program with blanks in its own name passes. Then each
  // part ending at a blank is tried: for 'My App.exe -q' first 'My', then 'My App.exe', and a
  // match there means the rest is arguments.
  for (size_t blank = name.find(' '); blank != std::string::npos; blank = name.find(' ', blank + 1)) {
    if (FindFile(newTree, name.substr(0, blank)) != nullptr) {
      return Status::Fail(prefix + " holds arguments after the program '" + config.followUp.substr(0, blank) +
                          "': the updater joins the name to the install folder and starts it unquoted, "
                          "so arguments cannot be given here; give the program alone");
    }
  }
  return Status::Fail(prefix + " is not a file of the new tree " + newTreePath +
                      ": after the update there would be no such program to start; give the path of "
                      "one of its files, relative to the tree, such as 'Tarvo.EXE'");
}

Status RequiredPatchLevelFor(const UpdateConfig& config, const std::string& configPath, const std::string& oldName,
                             bool severalOldTrees, uint32_t& level, std::vector<std::string>& warnings) {
  auto version = config.oldVersions.find(oldName);
  if (version != config.oldVersions.end()) {
    level = version->second.requiredPatchLevel;
    return Status();
  }
  if (severalOldTrees) {
    return Status::Fail(configPath + ": no [old.\"" + oldName + "\"] table for the old tree " + oldName +
                        ": with several --old trees each needs its own required_patch_level there");
  }
  level = config.requiredPatchLevel;
  if (!config.requiredPatchLevelGiven) {
    warnings.push_back(configPath +
                       ": no required_patch_level: the update applies to any installed "
                       "version, whatever its patch level; give the level of the version it updates "
                       "from (or required_patch_level = 0 to say that any will do)");
  }
  return Status();
}

void CheckProductExecutable(const Tree& oldTree, const std::string& oldTreePath, std::vector<std::string>& warnings) {
  const std::string where = "the old tree " + oldTreePath;
  const TreeFile* file = FindFile(oldTree, kProductExecutable);
  if (file == nullptr) {
    warnings.push_back(where + " has no " + std::string(kProductExecutable) +
                       ": the updater reads the installed product's version from it first, so the "
                       "update would stop on every player's machine that matches this tree");
    return;
  }
  Bytes data;
  FileVersion version;
  Status status = ReadWholeFile(file->fullPath, data);
  if (status.ok()) status = ReadFileVersion(data, version);
  if (!status.ok()) {
    warnings.push_back(file->fullPath + " " + status.message() +
                       ": the updater stops where the installed product's version cannot be read");
    return;
  }
  if (version.major == 1 && version.minor == 0) {
    warnings.push_back(file->fullPath + " has version " + std::to_string(version.major) + "." +
                       std::to_string(version.minor) + "." + std::to_string(version.build) + "." +
                       std::to_string(version.revision) +
                       ", which the updater refuses (version 1.0 must be updated to 1.1 by other "
                       "means first): this update cannot be installed over this old tree");
  }
}

}  // namespace mkupdate
