/*
 * Forwards file version queries to function pointers looked up once, at construction. A missing
 * library or function leaves its pointer null, and the call then returns 0 or false.
 */
#include "framework/version_functions.h"

// m_library is declared before the pointers, so it is loaded before the lookups use it.
CVersionFunctions::CVersionFunctions()
    : m_library("version.dll"),
      m_size(m_library.Get<SizeFunction>("GetFileVersionInfoSizeA")),
      m_info(m_library.Get<InfoFunction>("GetFileVersionInfoA")),
      m_query(m_library.Get<QueryFunction>("VerQueryValueA")) {}

bool CVersionFunctions::IsLoaded() const { return m_size != nullptr && m_info != nullptr && m_query != nullptr; }

DWORD CVersionFunctions::GetFileVersionInfoSize(const char* path, DWORD* handle) const {
  return m_size != nullptr ? m_size(path, handle) : 0;
}

bool CVersionFunctions::GetFileVersionInfo(const char* path, DWORD size, void* data) const {
  return m_info != nullptr && m_info(path, 0, size, data) != FALSE;
}

bool CVersionFunctions::VerQueryValue(const void* block, const char* subBlock, void** buffer, UINT* length) const {
  return m_query != nullptr && m_query(block, subBlock, buffer, length) != FALSE;
}
