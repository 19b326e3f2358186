// Replaces an entry of this test program's import table for the life of the object, so that a
// test can watch, or make fail, the system calls that the updater's code makes.
#pragma once

class ImportPatch {
 public:
  // dll as imported ("KERNEL32.dll", compared without case), function by its exported name.
  ImportPatch(const char* dll, const char* function, void* replacement);
  ~ImportPatch();
  ImportPatch(const ImportPatch&) = delete;
  ImportPatch& operator=(const ImportPatch&) = delete;

  bool IsActive() const { return m_slot != nullptr; }
  // The function the slot held before.
  template <typename Function>
  Function Original() const {
    return reinterpret_cast<Function>(m_original);
  }

 private:
  void** m_slot = nullptr;
  void* m_original = nullptr;
};
