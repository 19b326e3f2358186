// The work folders that runs of the real updater make in their temporary folder.
#pragma once
#include <string>
#include <vector>

// The folders named "orba" and 16 hexadecimal digits directly in temporaryFolder (which ends
// with a backslash), as paths with a trailing backslash.
std::vector<std::string> RunWorkFolders(const std::string& temporaryFolder);

// What runs that have ended left in temporaryFolder, one line per file or folder; empty when
// nothing. Where a self-removal batch ran (batchRan), a work folder that holds nothing but that
// batch, whose last lines remove the folder, or nothing at all counts as gone: this platform's
// command interpreter keeps the batch open while it runs it, so the batch's deletion waits for
// the test to end the interpreter and the folder's removal fails (platform notes). Such a folder
// is removed, so that the next run of the same test starts with an empty temporary folder.
// The work folders in earlier (those of runs that were killed, taken before this run) are not
// this run's and are left out.
std::vector<std::string> WorkFolderLeftovers(const std::string& temporaryFolder, bool batchRan,
                                             const std::vector<std::string>& earlier = {});

// Whether the run started its self-removal batch (the command interpreter).
struct DriverResult;
bool BatchRan(const DriverResult& result);

// The last two lines of the self-removal batch in folder: it deletes itself, then the folder.
std::string BatchEnding(const std::string& folder);
