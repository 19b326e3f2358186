// The console's code page and modes, set for this process and put back at its end; the wide
// command line split by CommandLineToArgvW.
#include <windows.h>
#include <io.h>
#include <shellapi.h>

#include <fcntl.h>

#include <cstdlib>

#include "console.h"
#include "windows_paths.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace mkupdate {
namespace {

HANDLE ConsoleOf(std::FILE* stream) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? handle : nullptr;
}

UINT originalCodePage = 0;
DWORD originalErrorMode = 0;
HANDLE errorConsole = nullptr;

void RestoreConsole() {
  if (originalCodePage != 0) SetConsoleOutputCP(originalCodePage);
  if (errorConsole != nullptr) SetConsoleMode(errorConsole, originalErrorMode);
}

}  // namespace

bool IsTerminal(std::FILE* stream) { return ConsoleOf(stream) != nullptr; }

size_t TerminalColumns(std::FILE* stream) {
  HANDLE console = ConsoleOf(stream);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (console == nullptr || !GetConsoleScreenBufferInfo(console, &info)) return 0;
  return static_cast<size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(Utf8Of(wide[i]));
  LocalFree(wide);
  return arguments;
}

void PrepareConsole() {
  // Binary: a line ends in "\n" alone, as on Linux, whether it goes to a console, a pipe or a file.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  for (std::FILE* stream : {stdout, stderr}) {
    if (ConsoleOf(stream) == nullptr) continue;
    if (originalCodePage == 0) originalCodePage = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
    // Buffered (mkupdate flushes what must be seen at once): a console stream without a buffer
    // may be written a byte at a time, and a character of several bytes is then not read as one.
    setvbuf(stream, nullptr, _IOFBF, 1 << 16);
  }
  errorConsole = ConsoleOf(stderr);
  if (errorConsole != nullptr && GetConsoleMode(errorConsole, &originalErrorMode)) {
    SetConsoleMode(errorConsole, originalErrorMode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
  std::atexit(RestoreConsole);
}

}  // namespace mkupdate
