// CEvent: a Win32 event object owned by its C++ object.
#pragma once
#include <windows.h>

class CEvent {
 public:
  // initiallySignalled and manualReset mirror CreateEventA; no name, default security.
  CEvent(BOOL initiallySignalled = FALSE, BOOL manualReset = FALSE)
      : m_hObject(::CreateEventA(nullptr, manualReset, initiallySignalled, nullptr)) {}
  ~CEvent() {
    if (m_hObject != nullptr) ::CloseHandle(m_hObject);
  }
  CEvent(const CEvent&) = delete;
  CEvent& operator=(const CEvent&) = delete;

  BOOL SetEvent() { return ::SetEvent(m_hObject); }
  BOOL ResetEvent() { return ::ResetEvent(m_hObject); }
  DWORD Lock(DWORD timeout = INFINITE) { return ::WaitForSingleObject(m_hObject, timeout); }
  HANDLE Handle() const { return m_hObject; }

 private:
  HANDLE m_hObject;
};
