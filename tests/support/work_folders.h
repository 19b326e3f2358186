// The work folders that runs of the real updater make in their temporary folder.
#pragma once
#include <string>
#include <vector>

// The folders named "orba" and 16 hexadecimal digits directly in temporaryFolder (which ends
// with a backslash), as paths with a trailing backslash.
std::vector<std::string> RunWorkFolders(const std::string& temporaryFolder);

// What runs that have ended left in temporaryFolder, one line per file or folder; empty when
// nothing. A run's batch, once it has ended, has removed itself and the work folder, so nothing
// of a finished run may be left. The work folders in earlier (those of runs that were killed,
// taken before this run) are not this run's and are left out.
std::vector<std::string> WorkFolderLeftovers(const std::string& temporaryFolder,
                                             const std::vector<std::string>& earlier = {});

// Whether the run started its self-removal batch (the command interpreter).
struct DriverResult;
bool BatchRan(const DriverResult& result);

// The last line of the self-removal batch: it deletes itself, then its folder.
std::string BatchEnding();
