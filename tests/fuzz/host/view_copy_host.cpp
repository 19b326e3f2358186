// Views on the host are copies in memory, which never fail to be read.
#include <cstring>

#include "diff/view_copy.h"

CViewCopyGuard::CViewCopyGuard() : m_handler(nullptr) {}
CViewCopyGuard::~CViewCopyGuard() = default;

bool CopyFromView(BYTE* destination, const BYTE* view, DWORD count) {
  std::memcpy(destination, view, count);
  return true;
}
