// The run's own work folder: made anew inside the temporary folder under a name no other program
// can predict, writable only by administrators and SYSTEM when the updater runs elevated.
#pragma once
#include <string>

// The longest path the work folder may have, its trailing backslash included: every fixed work
// file name still fits the 259 characters of a path behind it.
constexpr size_t kMaxWorkFolderLength = 259 - 13;  // 13: "orbapatch.dat", the longest

// Makes the work folder inside temporaryFolder and returns its path with a trailing backslash;
// empty when none can be made (the folder given is empty or too long, or every try failed).
std::string CreateWorkFolder(const std::string& temporaryFolder);

// Removes what is in folder (a path with a trailing backslash) but the file named keep, at any
// depth; links are removed, never followed. Then the folder itself, unless keep remains in it.
void RemoveWorkFolder(const std::string& folder, const char* keep);

// Whether the process's token is elevated: false where the system cannot tell.
bool IsProcessElevated();

// The security descriptor of an elevated run's work folder, as SDDL: owner Administrators, a
// protected DACL that gives full access to Administrators and SYSTEM only.
extern const char kElevatedWorkFolderSddl[];
