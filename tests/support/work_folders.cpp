#include "tests/support/work_folders.h"

#include <windows.h>

#include <algorithm>

#include "tests/support/dialog_driver.h"
#include "tests/support/processes.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr size_t kRandomDigits = 16;
// Far more than a clean-up of an empty folder takes on a loaded machine.
constexpr DWORD kSharedFolderRemovalWaitMs = 20000;

// Only lowercase digits pass: "orba0123456789abcdef" is accepted, the same name with "ABCDEF" is
// not.
bool IsWorkFolderName(const std::string& name) {
  if (name.size() != 4 + kRandomDigits || name.compare(0, 4, "orba") != 0) return false;
  for (size_t i = 4; i < name.size(); ++i) {
    if (std::string("0123456789abcdef").find(name[i]) == std::string::npos) return false;
  }
  return true;
}

}  // namespace

std::string RunTemporaryFolder(const DriverOptions& options) {
  if (!options.unelevated && IsElevated()) {
    char windows[MAX_PATH] = {};
    ::GetSystemWindowsDirectoryA(windows, MAX_PATH);
    const std::string systemTemp = std::string(windows) + "\\SystemTemp\\";
    const DWORD attributes = ::GetFileAttributesA(systemTemp.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return systemTemp;
    return std::string(windows) + "\\Temp\\";
  }
  if (!options.workFolder.empty()) return options.workFolder;
  char temporary[MAX_PATH] = {};
  ::GetTempPathA(MAX_PATH, temporary);
  return temporary;
}

// The process's handle values are tried one by one (asking Wine for the system's handle table
// while other processes start and exit brings its server down); its table ends where a run of
// free values begins, as both systems hand out the lowest free value. Each folder it holds is
// named by its handle: no other run's folder is opened, which could stand in the way of its
// removal.
std::string HeldWorkFolder(HANDLE process, const std::string& temporaryFolder) {
  constexpr int kFreeRunAtTheEnd = 64;
  int free = 0;
  for (ULONG_PTR value = 4; free < kFreeRunAtTheEnd; value += 4) {
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(process, reinterpret_cast<HANDLE>(value), ::GetCurrentProcess(), &copy, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
      ++free;
      continue;
    }
    free = 0;
    BY_HANDLE_FILE_INFORMATION information = {};
    char path[MAX_PATH + 8] = {};
    const bool folder = ::GetFileType(copy) == FILE_TYPE_DISK && ::GetFileInformationByHandle(copy, &information) &&
                        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                        ::GetFinalPathNameByHandleA(copy, path, MAX_PATH, 0) < MAX_PATH;
    ::CloseHandle(copy);
    if (!folder) continue;
    std::string held = path;
    if (held.rfind("\\\\?\\", 0) == 0) held.erase(0, 4);
    const size_t name = held.rfind('\\') + 1;
    if (name == 0 || !IsWorkFolderName(held.substr(name))) continue;
    if (lstrcmpiA(held.substr(0, name).c_str(), temporaryFolder.c_str()) == 0)
      return temporaryFolder + held.substr(name) + "\\";
  }
  return "";
}

std::vector<std::string> RunLeftovers(const DriverOptions& options, const DriverResult& result,
                                      const std::vector<std::string>& earlier) {
  std::vector<std::string> left = WorkFolderLeftovers(options.workFolder, earlier);
  const std::string temporary = RunTemporaryFolder(options);
  if (temporary == options.workFolder) return left;
  if (result.workFolder.empty()) {
    left.push_back("no work folder of the run seen in " + temporary);
    return left;
  }
  // Shared by every elevated run: another run's start-up clean-up may hold the emptied folder for
  // a moment, which makes the batch's own removal of it fail; that clean-up then removes it.
  const auto gone = [&] { return ::GetFileAttributesA(result.workFolder.c_str()) == INVALID_FILE_ATTRIBUTES; };
  if (!WaitFor(gone, kSharedFolderRemovalWaitMs)) {
    left.push_back(result.workFolder);
    for (const std::string& entry : ListTree(result.workFolder)) left.push_back(result.workFolder + entry);
  }
  return left;
}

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

std::string BatchEnding() { return "del \"%~f0\" >nul 2>nul & rd \"%~dp0\" >nul 2>nul\r\n"; }

std::vector<std::string> WorkFolderLeftovers(const std::string& temporaryFolder,
                                             const std::vector<std::string>& earlier) {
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
