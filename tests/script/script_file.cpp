#include "tests/script/script_file.h"

#include <windows.h>

#include <cstring>

#include "tests/support/temp_folder.h"

CHandle OpenScriptAtRecords(const std::string& path, const Bytes& script, script::Header& header) {
  std::memcpy(&header, script.data(), sizeof header);
  if (!WriteFileBytes(path, script)) return CHandle();
  CHandle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                             nullptr));
  if (file.IsValid()) ::SetFilePointer(file.Get(), sizeof header, nullptr, FILE_BEGIN);
  return file;
}
