/*
 * Reads the string table resource directly, finds the counted string for an id and converts it
 * from UTF-16 to the thread's code page.
 */
#include "framework/string_table.h"

#include "framework/app.h"

std::string LoadStringById(UINT id) {
  HINSTANCE module = AfxGetResourceHandle();
  // Id 100 is in block 7 (100 / 16 + 1), at index 4 (100 % 16).
  HRSRC block = ::FindResourceA(module, MAKEINTRESOURCEA(id / 16 + 1), reinterpret_cast<LPCSTR>(RT_STRING));
  if (block == nullptr) return {};
  HGLOBAL loaded = ::LoadResource(module, block);
  const auto* entry = static_cast<const WCHAR*>(::LockResource(loaded));
  if (entry == nullptr) return {};
  const DWORD blockBytes = ::SizeofResource(module, block);
  const WCHAR* end = entry + blockBytes / sizeof(WCHAR);
  // A block holds 16 counted UTF-16 strings; skip to the one for id.
  for (UINT i = 0; i < id % 16; ++i) {
    if (entry >= end) return {};
    entry += 1 + *entry;
  }
  // A zero count marks an unused id; the last test keeps the text inside the block.
  if (entry >= end || *entry == 0 || entry + 1 + *entry > end) return {};
  const int length = *entry;
  const int bytes = ::WideCharToMultiByte(CP_THREAD_ACP, 0, entry + 1, length, nullptr, 0, nullptr, nullptr);
  std::string text(bytes, '\0');
  ::WideCharToMultiByte(CP_THREAD_ACP, 0, entry + 1, length, text.data(), bytes, nullptr, nullptr);
  return text;
}
