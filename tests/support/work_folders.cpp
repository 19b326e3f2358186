/*
 * Finds the updater's work folders and decides what counts as left behind. WorkFolderLeftovers
 * first removes the folders that may be ignored and only then lists the temporary folder, so a
 * folder whose removal fails is still reported. BatchEnding supplies the text by which it
 * recognizes a batch that has reached its final form.
 */
#include "tests/support/work_folders.h"

#include <windows.h>

#include <algorithm>

#include "tests/support/dialog_driver.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr size_t kRandomDigits = 16;

// Only lowercase digits pass: "orba0123456789abcdef" is accepted, the same name with "ABCDEF" is
// not.
bool IsWorkFolderName(const std::string& name) {
  if (name.size() != 4 + kRandomDigits || name.compare(0, 4, "orba") != 0) return false;
  for (size_t i = 4; i < name.size(); ++i) {
    if (std::string("0123456789abcdef").find(name[i]) == std::string::npos) return false;
  }
  return true;
}

// A batch file reads a percent sign as the start of a variable, so a literal one is written twice:
// "50%" becomes "50%%".
std::string Doubled(const std::string& path) {
  std::string doubled;
  for (char c : path) doubled += c == '%' ? std::string("%%") : std::string(1, c);
  return doubled;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::vector<std::string> RunWorkFolders(const std::string& temporaryFolder) {
  std::vector<std::string> folders;
  WIN32_FIND_DATAA found;
  // The pattern also matches files and longer or shorter names, which the check in the loop drops.
  HANDLE search = ::FindFirstFileA((temporaryFolder + "orba*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return folders;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && IsWorkFolderName(found.cFileName)) {
      folders.push_back(temporaryFolder + found.cFileName + "\\");
    }
  } while (::FindNextFileA(search, &found));
  ::FindClose(search);
  return folders;
}

std::string BatchEnding(const std::string& folder) {
  const std::string named = Doubled(folder.substr(0, folder.size() - 1));
  const std::string batch = Doubled(folder + "orbauc.bat");
  // WorkFolderLeftovers compares this byte for byte, line ends included, so it must match the
  // updater's batch exactly.
  return "del \"" + batch + "\" & rd \"" + named + "\"\r\nif exist \"" + batch + "\" goto Repeat2\r\n";
}

std::vector<std::string> WorkFolderLeftovers(const std::string& temporaryFolder, bool batchRan,
                                             const std::vector<std::string>& earlier) {
  const auto isEarlier = [&earlier](const std::string& folder) {
    return std::find(earlier.begin(), earlier.end(), folder) != earlier.end();
  };
  // Without a batch nothing is excused: the loop has no folders and the listing below reports
  // them.
  for (const std::string& folder : batchRan ? RunWorkFolders(temporaryFolder) : std::vector<std::string>{}) {
    if (isEarlier(folder)) continue;
    const std::vector<std::string> left = ListTree(folder);
    if (left == std::vector<std::string>{"orbauc.bat"}) {
      const std::vector<unsigned char> bytes = ReadFileBytes(folder + "orbauc.bat");
      // A batch with any other ending stays in place and is reported.
      if (!EndsWith(std::string(bytes.begin(), bytes.end()), BatchEnding(folder))) continue;
      ::DeleteFileA((folder + "orbauc.bat").c_str());
    } else if (!left.empty()) {
      continue;
    }
    ::RemoveDirectoryA(folder.c_str());
  }
  std::vector<std::string> left;
  for (const std::string& entry : ListTree(temporaryFolder)) {
    // For an entry without a backslash, find gives npos and adding 1 gives 0, so top is
    // temporaryFolder itself and a loose file is not taken for part of an earlier work folder.
    const std::string top = temporaryFolder + entry.substr(0, entry.find('\\') + 1);
    if (!isEarlier(top)) left.push_back(entry);
  }
  return left;
}

bool BatchRan(const DriverResult& result) {
  return std::find(result.children.begin(), result.children.end(), "cmd.exe") != result.children.end();
}
