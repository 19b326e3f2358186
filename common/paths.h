// Path helpers shared by the steps: folder completion, folder creation, name checks.
#pragma once
#include <string>

// folder + name, with a backslash between unless folder is empty or already ends with one
// (the last character is found multi-byte aware, in the system code page).
std::string AppendToFolder(const std::string& folder, const std::string& name);

// Where the file name begins in path: behind its last backslash or colon (multi-byte aware).
size_t FileNameStart(const std::string& path);

// Creates the missing folders along a path "X:\a\b\file"; the last component is never created.
// False when a folder on the way exists as a file or cannot be created.
bool CreatePathFolders(const std::string& path);

// True for a name that stays below the folder it is appended to: not empty, no drive, not
// absolute, not UNC, no empty component, none of only dots and blanks ("..", ". ") and none that
// names a device ("nul", "COM1.txt"). Checked multi-byte aware.
bool IsSafeRelativeName(const std::string& name);
