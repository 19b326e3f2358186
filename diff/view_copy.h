// Copying out of a mapped view of a file. A read error of the file's drive under a view (a
// failing disk, a removed USB drive, a dropped network share) raises an in-page error at the
// instruction that touches the page; within these copies it ends the copy short instead of the
// process.
#pragma once
#include <windows.h>

// The handler of in-page errors in CopyFromView, installed for the life of the object.
class CViewCopyGuard {
 public:
  CViewCopyGuard();
  ~CViewCopyGuard();
  CViewCopyGuard(const CViewCopyGuard&) = delete;
  CViewCopyGuard& operator=(const CViewCopyGuard&) = delete;

 private:
  PVOID m_handler;
};

// Copies count bytes out of a view; false when a page of it could not be read. Only while a
// CViewCopyGuard exists is a read error seen as false rather than ending the process.
bool CopyFromView(BYTE* destination, const BYTE* view, DWORD count);
