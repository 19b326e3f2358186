#include "common/paths.h"

#include <windows.h>
#include <mbstring.h>

#include "common/reserved_names.h"
#include "framework/handles.h"

namespace {

bool EndsWithBackslash(const std::string& text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.c_str());
  const unsigned char* last = _mbsrchr(bytes, '\\');
  return last != nullptr && last[1] == '\0';
}

// Makes sure folder exists as a folder.
bool EnsureFolder(const std::string& folder) {
  WIN32_FIND_DATAA found;
  CFindHandle search(::FindFirstFileA(folder.c_str(), &found));
  if (search.IsValid()) return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return ::CreateDirectoryA(folder.c_str(), nullptr) != FALSE;
}

// A component that Windows takes for a device whatever folder it stands in, read as Windows
// reads the name: in the system code page. Only the name before the first dot counts (a dot is
// never the second byte of a double-byte character), and a name that long is no device.
bool IsDeviceName(const std::string& component) {
  const int base = static_cast<int>(component.find('.') == std::string::npos ? component.size() : component.find('.'));
  wchar_t wide[MAX_PATH];
  const int length = ::MultiByteToWideChar(CP_ACP, 0, component.data(), base, wide, MAX_PATH);
  static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 on Windows");
  return length > 0 &&
         reserved_names::DeviceNameOf(reinterpret_cast<const char16_t*>(wide), static_cast<size_t>(length)) != nullptr;
}

}  // namespace

std::string AppendToFolder(const std::string& folder, const std::string& name) {
  if (folder.empty() || EndsWithBackslash(folder)) return folder + name;
  return folder + "\\" + name;
}

size_t FileNameStart(const std::string& path) {
  const char* begin = path.c_str();
  size_t start = 0;
  for (const char* p = begin; *p != '\0'; p = ::CharNextA(p)) {
    if (*p == '\\' || *p == ':') start = static_cast<size_t>(p - begin) + 1;
  }
  return start;
}

bool CreatePathFolders(const std::string& path) {
  if (path.size() < 3) return true;
  const char* begin = path.c_str();
  // The root is the first backslash behind the drive letter and colon.
  const char* p = begin + 2;
  while (*p != '\0' && *p != '\\') p = ::CharNextA(p);
  if (*p == '\0') return true;
  for (p = ::CharNextA(p); *p != '\0'; p = ::CharNextA(p)) {
    if (*p != '\\') continue;
    if (!EnsureFolder(std::string(begin, p))) return false;
  }
  return true;
}

bool IsSafeRelativeName(const std::string& name) {
  if (name.empty() || name[0] == '\\' || name[0] == '/') return false;
  const char* component = name.c_str();
  for (const char* p = component;; p = ::CharNextA(p)) {
    if (*p == ':') return false;  // a drive, or an alternate data stream
    if (*p == '\\' || *p == '/' || *p == '\0') {
      // Windows drops trailing dots and blanks, so ".. " means ".."; a part of only those is refused.
      std::string part(component, p);
      while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
      if (part.empty() || IsDeviceName(part)) return false;
      if (*p == '\0') return true;
      component = p + 1;
    }
  }
}
