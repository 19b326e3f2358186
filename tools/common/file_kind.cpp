// The names of the kinds of file that std::filesystem and stat tell apart.
#include "file_kind.h"

#include <sys/stat.h>

namespace mkupdate {

std::string FileKindName(std::filesystem::file_type type) {
  using std::filesystem::file_type;
  switch (type) {
    case file_type::regular: return "a regular file";
    case file_type::directory: return "a folder";
    case file_type::symlink: return "a symbolic link";
    case file_type::block: return "a block device";
    case file_type::character: return "a character device";
    case file_type::fifo: return "a named pipe (FIFO)";
    case file_type::socket: return "a socket";
    default: return "a special file";
  }
}

std::string FileKindName(mode_t mode) {
  using std::filesystem::file_type;
  if (S_ISREG(mode)) return FileKindName(file_type::regular);
  if (S_ISDIR(mode)) return FileKindName(file_type::directory);
  if (S_ISLNK(mode)) return FileKindName(file_type::symlink);
  if (S_ISBLK(mode)) return FileKindName(file_type::block);
  if (S_ISCHR(mode)) return FileKindName(file_type::character);
  if (S_ISFIFO(mode)) return FileKindName(file_type::fifo);
  if (S_ISSOCK(mode)) return FileKindName(file_type::socket);
  return FileKindName(file_type::unknown);
}

}  // namespace mkupdate
