#include "app/work_folder.h"

#include <windows.h>
#include <ntsecapi.h>
#include <sddl.h>

#include "app/finishing.h"
#include "common/paths.h"

const char kElevatedWorkFolderSddl[] = "O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";

namespace {

constexpr int kNameAttempts = 8;
// A batch this young may still be waiting for its executable (it gives up after about a minute).
constexpr ULONGLONG kBatchLifetime = 5ULL * 60 * 10000000;  // 100 ns units

// FILE_DISPOSITION_INFO and FILE_BASIC_INFO, which the headers give only for newer systems.
struct DispositionInfo {
  BOOLEAN deleteFile;
};
struct BasicInfo {
  LARGE_INTEGER creationTime;
  LARGE_INTEGER lastAccessTime;
  LARGE_INTEGER lastWriteTime;
  LARGE_INTEGER changeTime;
  DWORD fileAttributes;
};
constexpr int kFileBasicInfo = 0;
constexpr int kFileDispositionInfo = 4;
using SetInformationFunction = BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD);

struct CLocalDescriptor {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ~CLocalDescriptor() {
    if (descriptor != nullptr) ::LocalFree(descriptor);
  }
};

// "orba" and 16 hexadecimal digits from the system's random number generator.
bool RandomFolderName(std::string& name) {
  unsigned char bytes[kRunNameDigits / 2];
  if (!RtlGenRandom(bytes, sizeof bytes)) return false;
  static const char kHexDigits[] = "0123456789abcdef";
  name = kRunNamePrefix;
  for (unsigned char byte : bytes) {
    name += kHexDigits[byte >> 4];
    name += kHexDigits[byte & 0x0F];
  }
  return true;
}

bool IsWorkFolderName(const std::string& name) {
  if (name.size() != kRunNamePrefixLength + kRunNameDigits ||
      name.compare(0, kRunNamePrefixLength, kRunNamePrefix) != 0) {
    return false;
  }
  for (size_t i = kRunNamePrefixLength; i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

BOOL SetInformation(HANDLE file, int kind, void* information, DWORD size) {
  const auto function = reinterpret_cast<SetInformationFunction>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "SetFileInformationByHandle")));
  if (function == nullptr) {
    ::SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
  }
  return function(file, kind, information, size);
}

// Marks exactly the object the handle was opened on for deletion: it goes when the handle closes.
bool DeleteOnClose(HANDLE object) {
  DispositionInfo disposition = {TRUE};
  return SetInformation(object, kFileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

bool ClearReadOnly(HANDLE object, DWORD attributes) {
  BasicInfo basic = {};
  basic.fileAttributes = (attributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) basic.fileAttributes = attributes & ~FILE_ATTRIBUTE_READONLY;
  return SetInformation(object, kFileBasicInfo, &basic, sizeof basic) != FALSE;
}

// The entry itself, never what a link points to: held, so that nobody can rename or delete it
// (no delete sharing) while what is in it may still be listed.
HANDLE OpenToHold(const std::string& path) {
  // Listing access: a handle with attribute access alone takes no part in the sharing checks.
  return ::CreateFileA(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// The entry itself, opened to be deleted; fails while anyone holds it without delete sharing.
HANDLE OpenToDelete(const std::string& path) {
  return ::CreateFileA(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool Describe(HANDLE object, BY_HANDLE_FILE_INFORMATION& information) {
  return ::GetFileInformationByHandle(object, &information) != FALSE;
}

bool IsPlainFolder(const BY_HANDLE_FILE_INFORMATION& information) {
  return (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

bool IsSameObject(const BY_HANDLE_FILE_INFORMATION& one, const BY_HANDLE_FILE_INFORMATION& other) {
  return one.dwVolumeSerialNumber == other.dwVolumeSerialNumber && one.nFileIndexHigh == other.nFileIndexHigh &&
         one.nFileIndexLow == other.nFileIndexLow;
}

// Whether folder (a path with a trailing backslash), followed as the system follows it, is the
// very folder held.
bool LeadsTo(const std::string& folder, HANDLE held) {
  CHandle opened(::CreateFileA(folder.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION reached = {};
  BY_HANDLE_FILE_INFORMATION expected = {};
  return opened.IsValid() && Describe(opened.Get(), reached) && Describe(held, expected) &&
         IsSameObject(reached, expected);
}

// Deletes the entry at path, which must still be the object described (a link stays a link).
bool DeleteEntry(const std::string& path, const BY_HANDLE_FILE_INFORMATION& expected) {
  CHandle doomed(OpenToDelete(path));
  BY_HANDLE_FILE_INFORMATION information = {};
  if (!doomed.IsValid() || !Describe(doomed.Get(), information) || !IsSameObject(information, expected)) return false;
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    ClearReadOnly(doomed.Get(), information.dwFileAttributes);
  }
  return DeleteOnClose(doomed.Get());
}

// Removes everything below the held folder at path but keep; true when something was left (keep,
// or all of it because the path no longer leads to the held folder).
bool RemoveContents(const std::string& folder, HANDLE held, const char* keep) {
  if (!LeadsTo(folder, held)) return true;
  bool left = false;
  WIN32_FIND_DATAA found;
  CFindHandle search(::FindFirstFileA((folder + "*").c_str(), &found));
  if (!search.IsValid()) return false;
  do {
    const std::string name = found.cFileName;
    if (name == "." || name == "..") continue;
    const bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!isFolder && keep != nullptr && lstrcmpiA(name.c_str(), keep) == 0) {
      left = true;
      continue;
    }
    const std::string path = folder + name;
    CHandle entry(OpenToHold(path));
    BY_HANDLE_FILE_INFORMATION information = {};
    if (!entry.IsValid() || !Describe(entry.Get(), information)) {
      left = true;
      continue;
    }
    // A link goes as a link: what it points to is not the run's.
    if (IsPlainFolder(information) && RemoveContents(path + "\\", entry.Get(), keep)) {
      left = true;
      continue;
    }
    entry.Close();
    if (!DeleteEntry(path, information)) left = true;
  } while (::FindNextFileA(search.Get(), &found));
  return left;
}

// Empties the held folder at path (but keep) and removes it unless something was left; lets go of it.
void RemoveHeldFolder(const std::string& path, CHandle& held, const char* keep) {
  BY_HANDLE_FILE_INFORMATION information = {};
  const bool left = RemoveContents(path, held.Get(), keep) || !Describe(held.Get(), information);
  held.Close();
  if (!left) DeleteEntry(path, information);
}

// Whether the folder holds a self-removal batch written so recently that it may still run.
bool HoldsAYoungBatch(const std::string& folder) {
  WIN32_FILE_ATTRIBUTE_DATA batch = {};
  if (!::GetFileAttributesExA((folder + kSelfRemovalBatchName).c_str(), GetFileExInfoStandard, &batch)) return false;
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  const ULONGLONG written =
      (static_cast<ULONGLONG>(batch.ftLastWriteTime.dwHighDateTime) << 32) | batch.ftLastWriteTime.dwLowDateTime;
  const ULONGLONG current = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return current < written + kBatchLifetime;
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

std::vector<std::string> RunTemporaryFolders() {
  if (!IsProcessElevated()) {
    char folder[MAX_PATH] = {};
    const DWORD length = ::GetTempPathA(MAX_PATH, folder);
    if (length == 0 || length >= MAX_PATH) return {};
    return {folder};
  }
  // The system's own folder, never one named by the environment, which the user's programs set.
  char windows[MAX_PATH] = {};
  const UINT length = ::GetSystemWindowsDirectoryA(windows, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  std::vector<std::string> folders;
  const std::string systemTemp = AppendToFolder(windows, "SystemTemp");
  const DWORD attributes = ::GetFileAttributesA(systemTemp.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    folders.push_back(systemTemp);
  }
  folders.push_back(AppendToFolder(windows, "Temp"));
  return folders;
}

bool CWorkFolder::Create(const std::string& temporaryFolder) {
  if (temporaryFolder.empty()) return false;
  CLocalDescriptor elevated;
  SECURITY_ATTRIBUTES security = {sizeof security, nullptr, FALSE};
  if (IsProcessElevated()) {
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA(kElevatedWorkFolderSddl, SDDL_REVISION_1,
                                                                &elevated.descriptor, nullptr)) {
      return false;
    }
    security.lpSecurityDescriptor = elevated.descriptor;
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name;
    if (!RandomFolderName(name)) return false;
    const std::string folder = AppendToFolder(temporaryFolder, name);
    if (folder.size() + 1 > kMaxWorkFolderLength) return false;
    // A temporary folder that went away is made again; the work folder itself never is an
    // existing one, which another program could have made and filled.
    if (!CreatePathFolders(folder)) return false;
    if (!::CreateDirectoryA(folder.c_str(), &security)) {
      if (::GetLastError() != ERROR_ALREADY_EXISTS) return false;
      continue;
    }
    // Held from now on: without delete sharing, nobody can rename it or put a link in its place.
    // Until then another run may take it for a killed run's empty folder and remove it; a new
    // name is tried then.
    m_held.Attach(OpenToHold(folder));
    BY_HANDLE_FILE_INFORMATION information = {};
    if (!m_held.IsValid() || !Describe(m_held.Get(), information) || !IsPlainFolder(information)) {
      m_held.Close();
      continue;
    }
    m_path = folder + "\\";
    return true;
  }
  return false;
}

void CWorkFolder::Remove(const char* keep) {
  if (m_held.IsValid()) RemoveHeldFolder(m_path, m_held, keep);
}

void RemoveStaleWorkFolders(const std::string& temporaryFolder) {
  if (temporaryFolder.empty()) return;
  const std::string parent = AppendToFolder(temporaryFolder, "");
  WIN32_FIND_DATAA found;
  CFindHandle search(::FindFirstFileA((parent + kRunNamePrefix + "*").c_str(), &found));
  if (!search.IsValid()) return;
  do {
    const std::string name = found.cFileName;
    const DWORD attributes = found.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
    if (!IsWorkFolderName(name)) continue;
    const std::string folder = parent + name + "\\";
    // A running update holds its folder without delete sharing: this open then fails.
    if (!CHandle(OpenToDelete(folder)).IsValid()) continue;
    // Looked at before the folder is held: a hold would make the batch's own removal of its
    // folder fail, where many runs share the temporary folder.
    if (HoldsAYoungBatch(folder)) continue;
    CHandle held(OpenToHold(folder));
    BY_HANDLE_FILE_INFORMATION information = {};
    if (!held.IsValid() || !Describe(held.Get(), information) || !IsPlainFolder(information)) continue;
    RemoveHeldFolder(folder, held, nullptr);
  } while (::FindNextFileA(search.Get(), &found));
}
