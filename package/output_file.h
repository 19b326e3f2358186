// Create output file: the extractor's way of opening the update script and each entry file.
#pragma once
#include <windows.h>

#include <string>

// Creates the folders missing along path ("X:\...\file"), clears a read-only attribute of an
// existing file and opens it for writing, truncated, with an inheritable handle. Returns the
// handle, or INVALID_HANDLE_VALUE when a folder or the file cannot be had.
HANDLE CreateOutputFile(const std::string& path);
