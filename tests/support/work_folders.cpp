#include "tests/support/work_folders.h"

#include <windows.h>

#include <algorithm>

#include "tests/support/dialog_driver.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr size_t kRandomDigits = 16;

bool IsWorkFolderName(const std::string& name) {
  if (name.size() != 4 + kRandomDigits || name.compare(0, 4, "orba") != 0) return false;
  for (size_t i = 4; i < name.size(); ++i) {
    if (std::string("0123456789abcdef").find(name[i]) == std::string::npos) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> RunWorkFolders(const std::string& temporaryFolder) {
  std::vector<std::string> folders;
  WIN32_FIND_DATAA found;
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

std::string BatchEnding() { return "del \"%~f0\" >nul 2>nul & rd \"%~dp0\" >nul 2>nul\r\n"; }

std::vector<std::string> WorkFolderLeftovers(const std::string& temporaryFolder, const std::vector<std::string>& earlier) {
  const auto isEarlier = [&earlier](const std::string& folder) {
    return std::find(earlier.begin(), earlier.end(), folder) != earlier.end();
  };
  std::vector<std::string> left;
  for (const std::string& entry : ListTree(temporaryFolder)) {
    const std::string top = temporaryFolder + entry.substr(0, entry.find('\\') + 1);
    if (!isEarlier(top)) left.push_back(entry);
  }
  return left;
}

bool BatchRan(const DriverResult& result) {
  return std::find(result.children.begin(), result.children.end(), "cmd.exe") != result.children.end();
}
