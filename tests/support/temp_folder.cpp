/*
 * Gives a test its own folder under the system's temporary path and small helpers to write, read,
 * identify and list files. TempFolder creates the folder in its constructor and deletes the tree
 * in its destructor. Paths are joined by plain concatenation, so a folder's path has to end with a
 * backslash wherever it is passed on.
 */
#include "tests/support/temp_folder.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "framework/handles.h"

namespace {

// Works depth first, because RemoveDirectory takes only an empty folder, and closes the search
// before removing the folder it looks through. Failures are not reported: what can't be deleted
// stays behind.
void RemoveTree(const std::string& folder) {
  WIN32_FIND_DATAA found;
  HANDLE search = ::FindFirstFileA((folder + "*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = found.cFileName;
      if (name == "." || name == "..") continue;
      // The attributes are reset before deletion because DeleteFile refuses read-only files.
      const std::string path = folder + name;
      ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path + "\\");
      } else {
        ::DeleteFileA(path.c_str());
      }
    } while (::FindNextFileA(search, &found));
    ::FindClose(search);
  }
  ::RemoveDirectoryA(folder.c_str());
}

// Listed through a handle that shares deletion, as the system's own listing does on Windows:
// Wine's FindFirstFile does not, and a look taken while a batch removes its folder would make
// that removal fail.
void CollectTree(const std::string& folder, const std::string& prefix, std::vector<std::string>& out) {
  // CreateFile opens a folder only with FILE_FLAG_BACKUP_SEMANTICS.
  CHandle listed(::CreateFileA((folder + prefix).c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!listed.IsValid()) return;
  // LONGLONG elements give the 8-byte alignment the directory entries need; 2048 of them make
  // 16,384 bytes.
  std::vector<LONGLONG> buffer(2048);
  const DWORD bufferSize = static_cast<DWORD>(buffer.size() * sizeof(LONGLONG));
  // Each call continues the listing where the last one stopped, and the loop ends when a call
  // fails, as it does once no entries are left.
  while (::GetFileInformationByHandleEx(listed.Get(), FileFullDirectoryInfo, buffer.data(), bufferSize)) {
    for (DWORD at = 0;;) {
      const auto* entry =
          reinterpret_cast<const FILE_FULL_DIR_INFO*>(reinterpret_cast<const unsigned char*>(buffer.data()) + at);
      const int wideLength = static_cast<int>(entry->FileNameLength / sizeof(WCHAR));
      // FileNameLength counts bytes and the name has no terminator. Two bytes per wide character
      // suffice for a double-byte code page; the resize then cuts the text to what was written.
      std::string name(static_cast<size_t>(wideLength) * 2, '\0');
      name.resize(::WideCharToMultiByte(CP_ACP, 0, entry->FileName, wideLength, name.data(),
                                        static_cast<int>(name.size()), nullptr, nullptr));
      if (name != "." && name != "..") {
        if (entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          out.push_back(prefix + name + "\\");
          // The prefix grows with the depth while folder stays the same, so b.txt in subfolder a
          // is listed as a\b.txt.
          CollectTree(folder, prefix + name + "\\", out);
        } else {
          out.push_back(prefix + name);
        }
      }
      // An offset of 0 marks the last entry in this buffer, not the end of the folder.
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
}

}  // namespace

TempFolder::TempFolder() {
  static std::atomic<int> counter{0};
  char base[MAX_PATH] = {};
  ::GetTempPathA(MAX_PATH, base);
  char name[64];
  // The counter keeps folders made within the same tick apart: process 1234's second folder at
  // tick 5000 is t1234_1_5000.
  std::snprintf(name, sizeof name, "t%lu_%d_%lu\\", ::GetCurrentProcessId(), counter++, ::GetTickCount());
  m_path = std::string(base) + name;
  ::CreateDirectoryA(m_path.c_str(), nullptr);
}

TempFolder::~TempFolder() { RemoveTree(m_path); }

bool WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  CHandle file(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsValid()) return false;
  DWORD written = 0;
  return ::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

bool WriteFileText(const std::string& path, const std::string& text) {
  return WriteFileBytes(path, std::vector<unsigned char>(text.begin(), text.end()));
}

// An empty result means an empty file as well as one that could not be opened or read.
std::vector<unsigned char> ReadFileBytes(const std::string& path) {
  CHandle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                             nullptr));
  std::vector<unsigned char> bytes;
  if (!file.IsValid()) return bytes;
  bytes.resize(::GetFileSize(file.Get(), nullptr));
  DWORD read = 0;
  if (!bytes.empty()) ::ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
  // Cuts the buffer to the bytes really read.
  bytes.resize(read);
  return bytes;
}

bool FileExists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

unsigned long long FileIndex(const std::string& path) {
  // Asking for no access rights and sharing everything lets the identity be read while others have
  // the file open.
  CHandle file(::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, 0, nullptr));
  BY_HANDLE_FILE_INFORMATION information = {};
  if (!file.IsValid() || !::GetFileInformationByHandle(file.Get(), &information)) return 0;
  return (static_cast<unsigned long long>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
}

std::vector<std::string> ListTree(const std::string& folder) {
  std::vector<std::string> tree;
  CollectTree(folder, "", tree);
  // The system's listing order depends on the file system, so sorting makes results comparable.
  std::sort(tree.begin(), tree.end());
  return tree;
}
