// Command-line front of the dialog driver: runs an update executable, answers its dialogs and
// prints what was shown, one line each.
//   uidriver.exe [--answer Yes|No|OK]... [--work DIR] [--shots DIR] [--shot NAME=PATTERN]...
//                [--timeout MS] [--times on] -- UPDATE.EXE [ARGS...]
// With --times on, each line starts with the milliseconds since the updater was started. Each
// --shot saves the progress dialog as NAME.bmp in the --shots folder the first time a progress
// line matches PATTERN (a regular expression).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>

#include "tests/support/dialog_driver.h"

int main(int argc, char** argv) {
  DriverOptions options;
  bool times = false;
  std::map<std::string, std::regex> shots;  // name -> pattern still awaited
  int i = 1;
  for (; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "uidriver: %s needs a value\n", option.c_str());
      return 2;
    }
    const char* value = argv[++i];
    if (option == "--answer") {
      options.answers.push_back(value);
    } else if (option == "--work") {
      options.workFolder = value;
    } else if (option == "--shots") {
      options.screenshotFolder = value;
    } else if (option == "--shot") {
      const std::string shot = value;
      const size_t equals = shot.find('=');
      if (equals == std::string::npos || equals == 0) {
        std::fprintf(stderr, "uidriver: --shot needs NAME=PATTERN\n");
        return 2;
      }
      shots[shot.substr(0, equals)] = std::regex(shot.substr(equals + 1));
    } else if (option == "--times") {
      times = std::string(value) == "on";
    } else if (option == "--timeout") {
      options.timeoutMs = static_cast<DWORD>(std::strtoul(value, nullptr, 10));
    } else {
      std::fprintf(stderr, "uidriver: unknown option %s\n", option.c_str());
      return 2;
    }
  }
  if (i >= argc) {
    std::fprintf(stderr,
                 "usage: uidriver.exe [--answer Yes|No|OK]... [--work DIR] [--shots DIR] "
                 "[--shot NAME=PATTERN]... [--timeout MS] [--times on] -- UPDATE.EXE [ARGS...]\n");
    return 2;
  }
  options.executable = argv[i++];
  for (; i < argc; ++i) {
    if (!options.arguments.empty()) options.arguments += ' ';
    options.arguments += std::string("\"") + argv[i] + "\"";
  }
  if (!shots.empty()) {
    const std::string folder = options.screenshotFolder;
    options.onProgress = [&shots, folder](HWND dialog, const std::string& line) {
      for (auto shot = shots.begin(); shot != shots.end();) {
        if (!std::regex_search(line, shot->second)) {
          ++shot;
          continue;
        }
        SaveWindowBitmap(dialog, folder + shot->first + ".bmp");
        shot = shots.erase(shot);
      }
      return ProgressAction::kNone;
    };
  }
  FILETIME started;
  ::GetSystemTimeAsFileTime(&started);
  const ULONGLONG start = (static_cast<ULONGLONG>(started.dwHighDateTime) << 32) | started.dwLowDateTime;
  const DriverResult result = RunUpdater(options);
  for (size_t line = 0; line < result.lines.size(); ++line) {
    if (times) std::printf("%6llu ", (result.times[line] - start) / 10000);
    std::printf("%s\n", result.lines[line].c_str());
  }
  for (const std::string& child : result.children) std::printf("started: %s\n", child.c_str());
  for (const std::string& fault : result.faults) std::printf("fault: %s\n", fault.c_str());
  return result.exited && !result.unexpectedWindow && result.faults.empty() ? 0 : 1;
}
