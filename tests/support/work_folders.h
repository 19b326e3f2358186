// The work folders that runs of the real updater make in their temporary folder.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

// The folders named "orba" and 16 hexadecimal digits directly in temporaryFolder (which ends
// with a backslash), as paths with a trailing backslash.
std::vector<std::string> RunWorkFolders(const std::string& temporaryFolder);

// Where a run of the real updater started with options makes its work folder (trailing
// backslash): the system's temporary folder when it runs elevated (this platform's default user
// is an elevated administrator), else its TEMP.
struct DriverOptions;
struct DriverResult;
std::string RunTemporaryFolder(const DriverOptions& options);

// The work folder in temporaryFolder that process holds open; empty while it holds none. The
// system's temporary folder is shared by every elevated run: a run's own is the one it holds.
std::string HeldWorkFolder(HANDLE process, const std::string& temporaryFolder);

// What runs that have ended left in temporaryFolder, one line per file or folder; empty when
// nothing. A run's batch, once it has ended, has removed itself and the work folder, so nothing
// of a finished run may be left. The work folders in earlier (those of runs that were killed,
// taken before this run) are not this run's and are left out.
std::vector<std::string> WorkFolderLeftovers(const std::string& temporaryFolder,
                                             const std::vector<std::string>& earlier = {});

// What a run that has ended left: in its TEMP (options.workFolder, but the folders in earlier),
// and, where it worked in the system's temporary folder, its own work folder there.
std::vector<std::string> RunLeftovers(const DriverOptions& options, const DriverResult& result,
                                      const std::vector<std::string>& earlier = {});

// Whether the run started its self-removal batch (the command interpreter).
bool BatchRan(const DriverResult& result);

// The last line of the self-removal batch: it deletes itself, then its folder.
std::string BatchEnding();
