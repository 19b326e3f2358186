// The memory the host shims keep their files in: a target puts its input there as a file, runs
// the reader on it and looks at what the reader wrote.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// Removes every file and folder; handles still open keep their file.
void ResetFiles();
void PutFile(const std::string& path, const uint8_t* data, size_t size);
// The file's bytes, or null when there is no such file.
const std::vector<uint8_t>* FileBytes(const std::string& path);
// Every file's path.
std::vector<std::string> FilePaths();
// A handle open for reading on a file of its own holding the given bytes.
HANDLE OpenBytes(const uint8_t* data, size_t size);

}  // namespace host
