#include "tests/campaign/file_guard.h"

#include <cstring>

#include "tests/script/import_patch.h"

namespace {

FileGuard* g_guard = nullptr;

enum Hooked {
  kCreateFile,
  kCreateDirectory,
  kRemoveDirectory,
  kDeleteFile,
  kMoveFile,
  kMoveFileEx,
  kCopyFile,
  kSetFileAttributes,
  kHookCount
};

constexpr DWORD kWriteAccess = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE |
                               FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA | WRITE_DAC | WRITE_OWNER;

// Ignores case. "C:\work\" matches "C:\work\a.txt" by its 8 characters and "C:\work" by the first
// 7, but not "C:\workshop", since the backslash is compared too.
bool StartsWithFolder(const char* path, const char* folder) {
  const size_t length = std::strlen(folder);
  if (_strnicmp(path, folder, length) == 0) return true;
  // The folder itself, named without its trailing backslash.
  return length > 0 && std::strlen(path) == length - 1 && _strnicmp(path, folder, length - 1) == 0;
}

}  // namespace

FileGuard::FileGuard() {
  g_guard = this;
  struct Entry {
    const char* name;
    void* hook;
  };
  const Entry entries[kHookCount] = {
      {"CreateFileA", reinterpret_cast<void*>(&CreateFileHook)},
      {"CreateDirectoryA", reinterpret_cast<void*>(&CreateDirectoryHook)},
      {"RemoveDirectoryA", reinterpret_cast<void*>(&RemoveDirectoryHook)},
      {"DeleteFileA", reinterpret_cast<void*>(&DeleteFileHook)},
      {"MoveFileA", reinterpret_cast<void*>(&MoveFileHook)},
      {"MoveFileExA", reinterpret_cast<void*>(&MoveFileExHook)},
      {"CopyFileA", reinterpret_cast<void*>(&CopyFileHook)},
      {"SetFileAttributesA", reinterpret_cast<void*>(&SetFileAttributesHook)},
  };
  for (const Entry& entry : entries)
    m_patches.push_back(std::make_unique<ImportPatch>("KERNEL32.dll", entry.name, entry.hook));
}

FileGuard::~FileGuard() {
  // The patches go first: a hook uses g_guard without a null check, so none may be reachable once
  // it is cleared.
  m_patches.clear();
  g_guard = nullptr;
}

void FileGuard::Allow(const std::vector<std::string>& folders) {
  m_folderCount = 0;
  for (const std::string& folder : folders) {
    if (m_folderCount == kMaxFolders) break;
    char full[MAX_PATH] = {};
    ::GetFullPathNameA(folder.c_str(), MAX_PATH, full, nullptr);
    ::lstrcpynA(m_folders[m_folderCount], full, MAX_PATH - 1);
    // The copy keeps at most 258 characters and the terminator, so an added backslash still fits
    // the slot's 260 bytes.
    const size_t length = std::strlen(m_folders[m_folderCount]);
    if (length > 0 && m_folders[m_folderCount][length - 1] != '\\') std::strcat(m_folders[m_folderCount], "\\");
    ++m_folderCount;
  }
}

void FileGuard::Arm() {
  m_strays = 0;
  m_firstStray[0] = '\0';
  for (bool& touched : m_touched) touched = false;
  ::InterlockedExchange(&m_armed, 1);
}

void FileGuard::Disarm() { ::InterlockedExchange(&m_armed, 0); }

bool FileGuard::Permit(LPCSTR path) {
  if (m_armed == 0) return true;
  char full[2 * MAX_PATH] = {};
  const DWORD length = path == nullptr ? 0 : ::GetFullPathNameA(path, sizeof full, full, nullptr);
  // A result of 520 or more means the full path did not fit. Such a path matches no folder and
  // counts as a stray, as does a null one.
  if (length > 0 && length < sizeof full) {
    for (size_t i = 0; i < m_folderCount; ++i) {
      if (StartsWithFolder(full, m_folders[i])) {
        m_touched[i] = true;
        return true;
      }
    }
  }
  // Only the caller that raises the count to 1 writes m_firstStray, so later strays leave it
  // alone.
  if (::InterlockedIncrement(&m_strays) == 1) {
    ::lstrcpynA(m_firstStray, length > 0 ? full : (path != nullptr ? path : "(null)"), sizeof m_firstStray);
  }
  ::SetLastError(ERROR_ACCESS_DENIED);
  return false;
}

template <typename Function>
Function FileGuard::Original(int which) const {
  return m_patches[which]->Original<Function>();
}

HANDLE WINAPI FileGuard::CreateFileHook(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                        DWORD disposition, DWORD flags, HANDLE pattern) {
  const bool changes = (access & kWriteAccess) != 0 || disposition != OPEN_EXISTING;
  if (changes && !g_guard->Permit(path)) return INVALID_HANDLE_VALUE;
  return g_guard->Original<decltype(&::CreateFileA)>(kCreateFile)(path, access, share, security, disposition, flags,
                                                                  pattern);
}

BOOL WINAPI FileGuard::CreateDirectoryHook(LPCSTR path, LPSECURITY_ATTRIBUTES security) {
  if (!g_guard->Permit(path)) return FALSE;
  return g_guard->Original<decltype(&::CreateDirectoryA)>(kCreateDirectory)(path, security);
}

BOOL WINAPI FileGuard::RemoveDirectoryHook(LPCSTR path) {
  if (!g_guard->Permit(path)) return FALSE;
  return g_guard->Original<decltype(&::RemoveDirectoryA)>(kRemoveDirectory)(path);
}

BOOL WINAPI FileGuard::DeleteFileHook(LPCSTR path) {
  if (!g_guard->Permit(path)) return FALSE;
  return g_guard->Original<decltype(&::DeleteFileA)>(kDeleteFile)(path);
}

BOOL WINAPI FileGuard::MoveFileHook(LPCSTR from, LPCSTR to) {
  // A move alters both places. A refused source ends the test, so one call adds at most one stray.
  if (!g_guard->Permit(from) || !g_guard->Permit(to)) return FALSE;
  return g_guard->Original<decltype(&::MoveFileA)>(kMoveFile)(from, to);
}

BOOL WINAPI FileGuard::MoveFileExHook(LPCSTR from, LPCSTR to, DWORD flags) {
  // The target may be null, for a delayed deletion; then only the source is checked.
  if (!g_guard->Permit(from) || (to != nullptr && !g_guard->Permit(to))) return FALSE;
  return g_guard->Original<decltype(&::MoveFileExA)>(kMoveFileEx)(from, to, flags);
}

BOOL WINAPI FileGuard::CopyFileHook(LPCSTR from, LPCSTR to, BOOL failIfExists) {
  // The source is only read, so it may lie anywhere.
  if (!g_guard->Permit(to)) return FALSE;
  return g_guard->Original<decltype(&::CopyFileA)>(kCopyFile)(from, to, failIfExists);
}

BOOL WINAPI FileGuard::SetFileAttributesHook(LPCSTR path, DWORD attributes) {
  if (!g_guard->Permit(path)) return FALSE;
  return g_guard->Original<decltype(&::SetFileAttributesA)>(kSetFileAttributes)(path, attributes);
}
