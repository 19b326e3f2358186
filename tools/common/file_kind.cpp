// The names of the kinds of file that std::filesystem tells apart.
#include "file_kind.h"

namespace mkupdate {

std::string FileKindName(std::filesystem::file_type type) {
  using std::filesystem::file_type;
  switch (type) {
    case file_type::regular:
      return "a regular file";
    case file_type::directory:
      return "a folder";
    case file_type::symlink:
      return "a symbolic link";
    case file_type::block:
      return "a block device";
    case file_type::character:
      return "a character device";
    case file_type::fifo:
      return "a named pipe (FIFO)";
    case file_type::socket:
      return "a socket";
    default:
      return "a special file";
  }
}

}  // namespace mkupdate
