// Watches every file change that this program asks the system for while it is armed: a change
// inside the allowed folders is let through and noted, one anywhere else is refused with
// ERROR_ACCESS_DENIED and counted as a stray file. Works on this program's import table, so it
// sees the updater's own calls (also those of the framework), not the system's internal ones.
#pragma once
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

class ImportPatch;

class FileGuard {
 public:
  static constexpr size_t kMaxFolders = 4;

  // One at a time; the patches are undone when it is destroyed.
  FileGuard();
  ~FileGuard();
  FileGuard(const FileGuard&) = delete;
  FileGuard& operator=(const FileGuard&) = delete;

  // Full paths with a trailing backslash; the folder itself counts as inside.
  void Allow(const std::vector<std::string>& folders);
  // Clears the notes and starts watching; Disarm stops.
  void Arm();
  void Disarm();

  int StrayCount() const { return m_strays; }
  const char* FirstStray() const { return m_firstStray; }
  // Whether a change was let through inside allowed folder i since Arm.
  bool Touched(size_t i) const { return i < kMaxFolders && m_touched[i]; }

 private:
  static HANDLE WINAPI CreateFileHook(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
  static BOOL WINAPI CreateDirectoryHook(LPCSTR, LPSECURITY_ATTRIBUTES);
  static BOOL WINAPI RemoveDirectoryHook(LPCSTR);
  static BOOL WINAPI DeleteFileHook(LPCSTR);
  static BOOL WINAPI MoveFileHook(LPCSTR, LPCSTR);
  static BOOL WINAPI MoveFileExHook(LPCSTR, LPCSTR, DWORD);
  static BOOL WINAPI CopyFileHook(LPCSTR, LPCSTR, BOOL);
  static BOOL WINAPI SetFileAttributesHook(LPCSTR, DWORD);

  // True when a change of path may go ahead; notes it either way. Allocates nothing.
  bool Permit(LPCSTR path);
  template <typename Function>
  Function Original(int which) const;

  std::vector<std::unique_ptr<ImportPatch>> m_patches;
  char m_folders[kMaxFolders][MAX_PATH] = {};
  size_t m_folderCount = 0;
  volatile LONG m_armed = 0;
  volatile LONG m_strays = 0;
  bool m_touched[kMaxFolders] = {};
  char m_firstStray[2 * MAX_PATH] = {};
};
