// RAII owners for the Win32 handles, heap blocks and registry keys the updater acquires.
#pragma once
#include <windows.h>

#include <cstdint>
#include <utility>

// A kernel handle; valid means neither null nor INVALID_HANDLE_VALUE.
class CHandle {
 public:
  CHandle() = default;
  explicit CHandle(HANDLE handle) : m_handle(handle) {}
  ~CHandle() { Close(); }
  CHandle(const CHandle&) = delete;
  CHandle& operator=(const CHandle&) = delete;
  CHandle(CHandle&& other) noexcept : m_handle(other.Detach()) {}
  CHandle& operator=(CHandle&& other) noexcept {
    if (this != &other) Attach(other.Detach());
    return *this;
  }

  bool IsValid() const { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return m_handle; }
  void Attach(HANDLE handle) {
    Close();
    m_handle = handle;
  }
  HANDLE Detach() { return std::exchange(m_handle, nullptr); }
  void Close() {
    if (IsValid()) ::CloseHandle(m_handle);
    m_handle = nullptr;
  }

 private:
  HANDLE m_handle = nullptr;
};

// A FindFirstFileA search handle.
class CFindHandle {
 public:
  explicit CFindHandle(HANDLE handle) : m_handle(handle) {}
  ~CFindHandle() {
    if (IsValid()) ::FindClose(m_handle);
  }
  CFindHandle(const CFindHandle&) = delete;
  CFindHandle& operator=(const CFindHandle&) = delete;
  bool IsValid() const { return m_handle != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return m_handle; }

 private:
  HANDLE m_handle;
};

// A registry key opened or created by the program.
class CRegKey {
 public:
  CRegKey() = default;
  ~CRegKey() { Close(); }
  CRegKey(const CRegKey&) = delete;
  CRegKey& operator=(const CRegKey&) = delete;
  CRegKey(CRegKey&& other) noexcept : m_key(std::exchange(other.m_key, nullptr)) {}
  CRegKey& operator=(CRegKey&& other) noexcept {
    if (this != &other) {
      Close();
      m_key = std::exchange(other.m_key, nullptr);
    }
    return *this;
  }

  bool IsOpen() const { return m_key != nullptr; }
  HKEY Get() const { return m_key; }
  // Out-parameter for RegOpenKeyExA / RegCreateKeyExA; closes what was held.
  PHKEY Receive() {
    Close();
    return &m_key;
  }
  void Close() {
    if (m_key != nullptr) ::RegCloseKey(m_key);
    m_key = nullptr;
  }

 private:
  HKEY m_key = nullptr;
};

// A block of the process heap, released with HeapFree.
class CHeapBlock {
 public:
  CHeapBlock() = default;
  // Allocates size bytes; zeroed when zero is true. Check IsValid.
  CHeapBlock(SIZE_T size, bool zero) : m_data(::HeapAlloc(::GetProcessHeap(), zero ? HEAP_ZERO_MEMORY : 0, size)) {}
  explicit CHeapBlock(void* owned) : m_data(owned) {}
  ~CHeapBlock() { Free(); }
  CHeapBlock(const CHeapBlock&) = delete;
  CHeapBlock& operator=(const CHeapBlock&) = delete;
  CHeapBlock(CHeapBlock&& other) noexcept : m_data(std::exchange(other.m_data, nullptr)) {}
  CHeapBlock& operator=(CHeapBlock&& other) noexcept {
    if (this != &other) {
      Free();
      m_data = std::exchange(other.m_data, nullptr);
    }
    return *this;
  }

  bool IsValid() const { return m_data != nullptr; }
  template <typename T = BYTE>
  T* Get() const {
    return static_cast<T*>(m_data);
  }
  void* Detach() { return std::exchange(m_data, nullptr); }
  void Free() {
    if (m_data != nullptr) ::HeapFree(::GetProcessHeap(), 0, m_data);
    m_data = nullptr;
  }

 private:
  void* m_data = nullptr;
};

// A view of a file mapping, released with UnmapViewOfFile.
class CMappedView {
 public:
  CMappedView() = default;
  ~CMappedView() { Unmap(); }
  CMappedView(const CMappedView&) = delete;
  CMappedView& operator=(const CMappedView&) = delete;

  bool IsValid() const { return m_base != nullptr; }
  const BYTE* Get() const { return static_cast<const BYTE*>(m_base); }
  // Maps size bytes of mapping from offset for reading, releasing what was held; check IsValid.
  void Map(HANDLE mapping, uint64_t offset, SIZE_T size) {
    Unmap();
    m_base =
        ::MapViewOfFile(mapping, FILE_MAP_READ, static_cast<DWORD>(offset >> 32), static_cast<DWORD>(offset), size);
  }
  void Unmap() {
    if (m_base != nullptr) ::UnmapViewOfFile(m_base);
    m_base = nullptr;
  }

 private:
  void* m_base = nullptr;
};
