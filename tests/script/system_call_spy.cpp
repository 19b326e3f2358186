#include "tests/script/system_call_spy.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/worker_protocol.h"

namespace {

SystemCallSpy* g_spy = nullptr;

bool IsScriptPath(LPCSTR path) {
  constexpr const char* kName = "orbapatch.dat";
  const size_t length = path == nullptr ? 0 : std::strlen(path);
  // Compares the end of the path, ignoring case, so C:\Work\ORBAPATCH.DAT matches; the length test
  // keeps the comparison from starting before the path, and a null path counts as length 0.
  return length >= std::strlen(kName) && _stricmp(path + length - std::strlen(kName), kName) == 0;
}

}  // namespace

SystemCallSpy::SystemCallSpy() {
  g_spy = this;
  auto patch = [this](const char* dll, const char* function, void* hook) {
    // Each patch lives in its own allocation, so the raw pointers kept in the members stay valid
    // when the vector grows.
    m_patches.push_back(std::make_unique<ImportPatch>(dll, function, hook));
    return m_patches.back().get();
  };
  m_createFile = patch("KERNEL32.dll", "CreateFileA", reinterpret_cast<void*>(&CreateFileHook));
  m_readFile = patch("KERNEL32.dll", "ReadFile", reinterpret_cast<void*>(&ReadFileHook));
  m_closeHandle = patch("KERNEL32.dll", "CloseHandle", reinterpret_cast<void*>(&CloseHandleHook));
  m_deleteFile = patch("KERNEL32.dll", "DeleteFileA", reinterpret_cast<void*>(&DeleteFileHook));
  m_postMessage = patch("USER32.dll", "PostMessageA", reinterpret_cast<void*>(&PostMessageHook));
  m_heapAlloc = patch("KERNEL32.dll", "HeapAlloc", reinterpret_cast<void*>(&HeapAllocHook));
  m_messageBox = patch("USER32.dll", "MessageBoxA", reinterpret_cast<void*>(&MessageBoxHook));
  // The updater loads the version functions at run time: the size function is watched where it
  // is looked up.
  m_getProcAddress = patch("KERNEL32.dll", "GetProcAddress", reinterpret_cast<void*>(&GetProcAddressHook));
  m_openMutex = patch("KERNEL32.dll", "OpenMutexA", reinterpret_cast<void*>(&OpenMutexHook));
  m_regOpenKey = patch("ADVAPI32.dll", "RegOpenKeyExA", reinterpret_cast<void*>(&RegOpenKeyHook));
  for (const auto& p : m_patches) {
    if (!p->IsActive()) std::fprintf(stderr, "SystemCallSpy: an import could not be patched\n");
  }
}

SystemCallSpy::~SystemCallSpy() {
  // The patches go first: a hook entered after g_spy is null would dereference it.
  m_patches.clear();
  g_spy = nullptr;
}

void SystemCallSpy::FailScriptRead(int nth, DWORD error) {
  std::lock_guard<SpyLock> guard(m_lock);
  m_failRead = nth;
  m_failReadError = error;
}

void SystemCallSpy::FailZeroFilledBlock(SIZE_T size) {
  std::lock_guard<SpyLock> guard(m_lock);
  m_failBlockSize = size;
}

std::vector<std::string> SystemCallSpy::ScriptEvents() const {
  std::lock_guard<SpyLock> guard(m_lock);
  return m_events;
}

std::vector<std::string> SystemCallSpy::Posts() const {
  std::vector<std::string> posts;
  for (const std::string& event : ScriptEvents()) {
    // For "post 3 0 @128" the separator is found at 8, so 3 characters from 5 on are kept: "3 0".
    if (event.compare(0, 5, "post ") == 0) posts.push_back(event.substr(5, event.find(" @") - 5));
  }
  return posts;
}

std::vector<ShownBox> SystemCallSpy::Boxes() const {
  std::lock_guard<SpyLock> guard(m_lock);
  return m_boxes;
}

std::vector<std::string> SystemCallSpy::VersionPaths() const {
  std::lock_guard<SpyLock> guard(m_lock);
  return m_versionPaths;
}

std::vector<std::string> SystemCallSpy::OpenedMutexNames() const {
  std::lock_guard<SpyLock> guard(m_lock);
  return m_mutexNames;
}

int SystemCallSpy::RegistryOpens() const {
  std::lock_guard<SpyLock> guard(m_lock);
  return m_registryOpens;
}

void SystemCallSpy::Log(const std::string& event) {
  std::lock_guard<SpyLock> guard(m_lock);
  m_events.push_back(event);
}

HANDLE WINAPI SystemCallSpy::CreateFileHook(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                            DWORD disposition, DWORD attributes, HANDLE model) {
  using Function = decltype(&CreateFileHook);
  HANDLE file =
      g_spy->m_createFile->Original<Function>()(path, access, share, security, disposition, attributes, model);
  // The driver's open: read access, no sharing. The test's own writes of the script are not watched.
  if (IsScriptPath(path) && access == GENERIC_READ && share == 0 && file != INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    {
      std::lock_guard<SpyLock> guard(g_spy->m_lock);
      g_spy->m_script = file;
      g_spy->m_scriptOpen = true;
    }
    g_spy->Log("open");
    ::SetLastError(error);
  }
  return file;
}

BOOL WINAPI SystemCallSpy::ReadFileHook(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped) {
  using Function = decltype(&ReadFileHook);
  bool fail = false;
  DWORD error = 0;
  bool script = false;
  {
    std::lock_guard<SpyLock> guard(g_spy->m_lock);
    if (g_spy->m_scriptOpen && file == g_spy->m_script) {
      script = true;
      fail = ++g_spy->m_scriptReads == g_spy->m_failRead;
      error = g_spy->m_failReadError;
    }
  }
  if (script) g_spy->Log("read " + std::to_string(size));
  if (fail) {
    if (read != nullptr) *read = 0;
    ::SetLastError(error);
    return FALSE;
  }
  return g_spy->m_readFile->Original<Function>()(file, buffer, size, read, overlapped);
}

BOOL WINAPI SystemCallSpy::CloseHandleHook(HANDLE handle) {
  using Function = decltype(&CloseHandleHook);
  bool script = false;
  {
    std::lock_guard<SpyLock> guard(g_spy->m_lock);
    if (g_spy->m_scriptOpen && handle == g_spy->m_script) {
      script = true;
      // Cleared before the real close, since Windows may give the same handle value to another
      // object straight afterwards; m_script keeps the old value and counts only while this flag
      // is set.
      g_spy->m_scriptOpen = false;
    }
  }
  if (script) g_spy->Log("close");
  return g_spy->m_closeHandle->Original<Function>()(handle);
}

BOOL WINAPI SystemCallSpy::DeleteFileHook(LPCSTR path) {
  using Function = decltype(&DeleteFileHook);
  // Logged before the attempt, so the event appears even if the deletion fails.
  if (IsScriptPath(path)) g_spy->Log("delete");
  return g_spy->m_deleteFile->Original<Function>()(path);
}

BOOL WINAPI SystemCallSpy::PostMessageHook(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  using Function = decltype(&PostMessageHook);
  if (message == kMsgUpdate) {
    std::string position = "closed";
    HANDLE script = nullptr;
    {
      std::lock_guard<SpyLock> guard(g_spy->m_lock);
      if (g_spy->m_scriptOpen) script = g_spy->m_script;
    }
    // Moving by 0 from the current position only reads the offset.
    if (script != nullptr) position = std::to_string(::SetFilePointer(script, 0, nullptr, FILE_CURRENT));
    // Logged before the real post, so whatever the receiver does in response comes later in the
    // events.
    g_spy->Log("post " + std::to_string(wParam) + " " + std::to_string(lParam) + " @" + position);
  }
  return g_spy->m_postMessage->Original<Function>()(window, message, wParam, lParam);
}

LPVOID WINAPI SystemCallSpy::HeapAllocHook(HANDLE heap, DWORD flags, SIZE_T size) {
  using Function = decltype(&HeapAllocHook);
  if ((flags & HEAP_ZERO_MEMORY) != 0) {
    std::lock_guard<SpyLock> guard(g_spy->m_lock);
    // Every zero-filled request of this exact size fails until the size is changed; 0 turns the
    // failure off.
    if (g_spy->m_failBlockSize != 0 && size == g_spy->m_failBlockSize) return nullptr;
  }
  return g_spy->m_heapAlloc->Original<Function>()(heap, flags, size);
}

int WINAPI SystemCallSpy::MessageBoxHook(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  using Function = decltype(&MessageBoxHook);
  ShownBox box = {owner,
                  text == nullptr ? "" : text,
                  caption == nullptr,
                  caption == nullptr ? "" : caption,
                  type,
                  g_spy->m_boxClock(),
                  0};
  const int answer = g_spy->m_messageBox->Original<Function>()(owner, text, caption, type);
  box.returned = g_spy->m_boxClock();
  std::lock_guard<SpyLock> guard(g_spy->m_lock);
  g_spy->m_boxes.push_back(box);
  return answer;
}

FARPROC WINAPI SystemCallSpy::GetProcAddressHook(HMODULE module, LPCSTR name) {
  using Function = decltype(&GetProcAddressHook);
  const FARPROC found = g_spy->m_getProcAddress->Original<Function>()(module, name);
  // A name, not an ordinal (which has a zero high word).
  if (found == nullptr || HIWORD(reinterpret_cast<ULONG_PTR>(name)) == 0 ||
      std::strcmp(name, "GetFileVersionInfoSizeA") != 0) {
    return found;
  }
  std::lock_guard<SpyLock> guard(g_spy->m_lock);
  // Stored before the hook's address is handed out, because VersionSizeHook has no import patch of
  // its own to reach the real function.
  g_spy->m_versionSize = reinterpret_cast<VersionSizeFunction>(reinterpret_cast<void*>(found));
  return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&VersionSizeHook));
}

DWORD WINAPI SystemCallSpy::VersionSizeHook(LPCSTR path, LPDWORD handle) {
  VersionSizeFunction original;
  {
    std::lock_guard<SpyLock> guard(g_spy->m_lock);
    g_spy->m_versionPaths.push_back(path);
    original = g_spy->m_versionSize;
  }
  return original(path, handle);
}

HANDLE WINAPI SystemCallSpy::OpenMutexHook(DWORD access, BOOL inherit, LPCSTR name) {
  using Function = decltype(&OpenMutexHook);
  {
    std::lock_guard<SpyLock> guard(g_spy->m_lock);
    // Noted before the open, so names of mutexes that do not exist are recorded too.
    g_spy->m_mutexNames.push_back(name);
  }
  return g_spy->m_openMutex->Original<Function>()(access, inherit, name);
}

LONG WINAPI SystemCallSpy::RegOpenKeyHook(HKEY key, LPCSTR subkey, DWORD options, REGSAM access, PHKEY result) {
  using Function = decltype(&RegOpenKeyHook);
  {
    std::lock_guard<SpyLock> guard(g_spy->m_lock);
    ++g_spy->m_registryOpens;
  }
  return g_spy->m_regOpenKey->Original<Function>()(key, subkey, options, access, result);
}
