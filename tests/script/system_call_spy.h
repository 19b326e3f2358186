// Watches the system calls that the update driver and the checks make: on the update script,
// the worker's posts, message boxes, the product's version resource, mutexes and registry keys;
// and can make chosen script reads or text buffers fail.
#pragma once
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/script/import_patch.h"

struct ShownBox {
  HWND owner;
  std::string text;
  bool nullCaption;
  std::string caption;
  UINT type;
  DWORD tick;      // of the spy's box clock when the box was called for
  DWORD returned;  // of the same clock when it was answered
};

// A critical section; the spy cannot use std::mutex, whose implementation calls the functions it watches.
class SpyLock {
 public:
  SpyLock() { ::InitializeCriticalSection(&m_section); }
  ~SpyLock() { ::DeleteCriticalSection(&m_section); }
  SpyLock(const SpyLock&) = delete;
  SpyLock& operator=(const SpyLock&) = delete;
  void lock() { ::EnterCriticalSection(&m_section); }
  void unlock() { ::LeaveCriticalSection(&m_section); }

 private:
  CRITICAL_SECTION m_section;
};

// One instance at a time; its import patches are undone when it is destroyed. The script is
// watched from an open of orbapatch.dat for reading without sharing, as the driver opens it.
class SystemCallSpy {
 public:
  SystemCallSpy();
  ~SystemCallSpy();
  SystemCallSpy(const SystemCallSpy&) = delete;
  SystemCallSpy& operator=(const SystemCallSpy&) = delete;

  // The nth read of the update script (1 = the header) fails with error.
  void FailScriptRead(int nth, DWORD error);
  // A zero-filled heap block of exactly size bytes cannot be had.
  void FailZeroFilledBlock(SIZE_T size);
  // The clock that stamps the boxes; GetTickCount unless given.
  void SetBoxClock(DWORD(WINAPI* clock)()) { m_boxClock = clock; }

  // What happened to orbapatch.dat and which 0xA100 messages were posted, in order:
  // "open", "read <bytes asked>", "close", "delete", "post <wParam> <lParam> @<script position>"
  // (the position is "closed" once the script's handle has been closed).
  std::vector<std::string> ScriptEvents() const;
  // Only the posts, as "<wParam> <lParam>".
  std::vector<std::string> Posts() const;
  std::vector<ShownBox> Boxes() const;
  std::vector<std::string> VersionPaths() const;  // paths given to GetFileVersionInfoSizeA
  std::vector<std::string> OpenedMutexNames() const;
  int RegistryOpens() const;  // RegOpenKeyExA calls

 private:
  static HANDLE WINAPI CreateFileHook(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
  static BOOL WINAPI ReadFileHook(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
  static BOOL WINAPI CloseHandleHook(HANDLE);
  static BOOL WINAPI DeleteFileHook(LPCSTR);
  static BOOL WINAPI PostMessageHook(HWND, UINT, WPARAM, LPARAM);
  static LPVOID WINAPI HeapAllocHook(HANDLE, DWORD, SIZE_T);
  static int WINAPI MessageBoxHook(HWND, LPCSTR, LPCSTR, UINT);
  static FARPROC WINAPI GetProcAddressHook(HMODULE, LPCSTR);
  static DWORD WINAPI VersionSizeHook(LPCSTR, LPDWORD);
  static HANDLE WINAPI OpenMutexHook(DWORD, BOOL, LPCSTR);
  static LONG WINAPI RegOpenKeyHook(HKEY, LPCSTR, DWORD, REGSAM, PHKEY);

  void Log(const std::string& event);

  mutable SpyLock m_lock;
  std::vector<std::unique_ptr<ImportPatch>> m_patches;
  ImportPatch* m_createFile;
  ImportPatch* m_readFile;
  ImportPatch* m_closeHandle;
  ImportPatch* m_deleteFile;
  ImportPatch* m_postMessage;
  ImportPatch* m_heapAlloc;
  ImportPatch* m_messageBox;
  ImportPatch* m_getProcAddress;
  ImportPatch* m_openMutex;
  ImportPatch* m_regOpenKey;

  HANDLE m_script = nullptr;
  bool m_scriptOpen = false;
  int m_scriptReads = 0;
  int m_failRead = 0;
  DWORD m_failReadError = 0;
  SIZE_T m_failBlockSize = 0;
  std::vector<std::string> m_events;
  std::vector<ShownBox> m_boxes;
  std::vector<std::string> m_versionPaths;
  using VersionSizeFunction = DWORD(WINAPI*)(LPCSTR, LPDWORD);
  VersionSizeFunction m_versionSize = nullptr;  // the real one, as last looked up
  std::vector<std::string> m_mutexNames;
  int m_registryOpens = 0;
  DWORD(WINAPI* m_boxClock)() = ::GetTickCount;
};
