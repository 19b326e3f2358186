// isatty and TIOCGWINSZ; arguments and terminals are UTF-8 already.
#include <sys/ioctl.h>
#include <unistd.h>

#include "console.h"

namespace mkupdate {

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

size_t TerminalColumns(std::FILE* stream) {
  winsize size{};
  return ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void PrepareConsole() {}

}  // namespace mkupdate
