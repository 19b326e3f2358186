// The terminal mkupdate talks to, and its command line as UTF-8 on every system.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

namespace mkupdate {

bool IsTerminal(std::FILE* stream);
// Its width in characters; 0 when it cannot be told.
size_t TerminalColumns(std::FILE* stream);
// The arguments as UTF-8 (on Windows read again from the wide command line, which holds every
// character, where argv holds those of the code page only).
std::vector<std::string> Utf8Arguments(int argc, char** argv);
// A Windows console shows the UTF-8 that mkupdate writes and reads the progress line's control
// sequences, until the process ends; a pipe or a file gets the same bytes on every system.
void PrepareConsole();

}  // namespace mkupdate
