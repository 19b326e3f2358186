#include "app/work_folder.h"

#include <windows.h>
#include <ntsecapi.h>
#include <sddl.h>

#include "app/paths.h"
#include "framework/handles.h"

const char kElevatedWorkFolderSddl[] = "O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";

namespace {

constexpr int kNameAttempts = 8;
constexpr size_t kRandomBytes = 8;  // 64 bits: 16 hexadecimal digits behind "orba"

struct CLocalDescriptor {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ~CLocalDescriptor() {
    if (descriptor != nullptr) ::LocalFree(descriptor);
  }
};

// "orba" and 16 hexadecimal digits from the system's random number generator.
bool RandomFolderName(std::string& name) {
  unsigned char bytes[kRandomBytes];
  if (!RtlGenRandom(bytes, sizeof bytes)) return false;
  static const char kHexDigits[] = "0123456789abcdef";
  name = "orba";
  for (unsigned char byte : bytes) {
    name += kHexDigits[byte >> 4];
    name += kHexDigits[byte & 0x0F];
  }
  return true;
}

bool IsLink(const WIN32_FIND_DATAA& found) { return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// Removes everything below folder but keep; true when keep was found and left.
bool RemoveContents(const std::string& folder, const char* keep) {
  bool kept = false;
  WIN32_FIND_DATAA found;
  CFindHandle search(::FindFirstFileA((folder + "*").c_str(), &found));
  if (!search.IsValid()) return false;
  do {
    const std::string name = found.cFileName;
    if (name == "." || name == "..") continue;
    const std::string path = folder + name;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      // A link to a folder goes as a link: what it points to is not the run's.
      if (!IsLink(found) && RemoveContents(path + "\\", keep)) {
        kept = true;
        continue;
      }
      ::RemoveDirectoryA(path.c_str());
      continue;
    }
    if (keep != nullptr && lstrcmpiA(name.c_str(), keep) == 0) {
      kept = true;
      continue;
    }
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
      ::SetFileAttributesA(path.c_str(), found.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
    }
    ::DeleteFileA(path.c_str());
  } while (::FindNextFileA(search.Get(), &found));
  return kept;
}

}  // namespace

bool IsProcessElevated() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  CHandle owned(token);
  TOKEN_ELEVATION elevation = {};
  DWORD size = 0;
  if (!::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size)) return false;
  return elevation.TokenIsElevated != 0;
}

std::string CreateWorkFolder(const std::string& temporaryFolder) {
  if (temporaryFolder.empty()) return "";
  CLocalDescriptor elevated;
  SECURITY_ATTRIBUTES security = {sizeof security, nullptr, FALSE};
  if (IsProcessElevated()) {
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA(kElevatedWorkFolderSddl, SDDL_REVISION_1,
                                                                &elevated.descriptor, nullptr)) {
      return "";
    }
    security.lpSecurityDescriptor = elevated.descriptor;
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name;
    if (!RandomFolderName(name)) return "";
    const std::string folder = AppendToFolder(temporaryFolder, name);
    if (folder.size() + 1 > kMaxWorkFolderLength) return "";
    // A temporary folder that went away is made again; the work folder itself never is an
    // existing one, which another program could have made and filled.
    if (!CreatePathFolders(folder)) return "";
    if (::CreateDirectoryA(folder.c_str(), &security)) return folder + "\\";
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return "";
  }
  return "";
}

void RemoveWorkFolder(const std::string& folder, const char* keep) {
  if (folder.empty()) return;
  if (RemoveContents(folder, keep)) return;
  ::RemoveDirectoryA(folder.c_str());
}
