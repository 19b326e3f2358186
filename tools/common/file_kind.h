// What kind of file a path names, in words, for refusals of anything but a regular file.
#pragma once
#include <filesystem>
#include <string>

namespace mkupdate {

// "a folder", "a named pipe (FIFO)", "a character device", ...
std::string FileKindName(std::filesystem::file_type type);

}  // namespace mkupdate
