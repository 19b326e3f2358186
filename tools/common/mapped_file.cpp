// The whole file mapped (mmap; on Windows a file mapping's view), its handle closed again at once:
// the mapping keeps the file's pages reachable.
#include "mapped_file.h"

#ifdef _WIN32
#include <windows.h>
#include <io.h>
#else
#include <sys/mman.h>
#endif

#include <cerrno>
#include <cstring>
#include <memory>

#include "file_kind.h"
#include "system_files.h"
#ifdef _WIN32
#include "windows_paths.h"
#endif

namespace mkupdate {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The view of size bytes of the open file, or null with errno set.
void* MapWhole(std::FILE* file, size_t size) {
#ifdef _WIN32
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  HANDLE mapping = CreateFileMappingW(handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) {
    SetErrnoFromLastError();
    return nullptr;
  }
  void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, size);
  if (view == nullptr) SetErrnoFromLastError();
  CloseHandle(mapping);  // the view keeps the mapping
  return view;
#else
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fileno(file), 0);
  return mapped == MAP_FAILED ? nullptr : mapped;
#endif
}

}  // namespace

MappedFile::~MappedFile() {
  if (data_ == nullptr) return;
#ifdef _WIN32
  UnmapViewOfFile(data_);
#else
  munmap(data_, size_);
#endif
}

Status MappedFile::Open(const std::string& path) {
  Status kind = CheckRegularFile(path);
  if (!kind.ok()) return kind;
  std::unique_ptr<std::FILE, FileCloser> file(OpenForReading(path, true));
  if (!file) return Status::Fail("cannot open " + path + ": " + std::strerror(errno));
  return Open(file.get(), path);
}

Status MappedFile::Open(std::FILE* file, const std::string& path) {
  FileFacts facts;
  if (!FactsOf(file, facts)) return Status::Fail("cannot read " + path + ": " + std::strerror(errno));
  if (facts.type != std::filesystem::file_type::regular) {
    return Status::Fail(path + " is " + FileKindName(facts.type) + ", not a regular file");
  }
  if (facts.size == 0) return Status();
  if (facts.size > SIZE_MAX) return Status::Fail("cannot map " + path + ": it is larger than this machine's memory");
  void* mapped = MapWhole(file, static_cast<size_t>(facts.size));
  if (mapped == nullptr) return Status::Fail("cannot map " + path + ": " + std::strerror(errno));
  data_ = static_cast<uint8_t*>(mapped);
  size_ = static_cast<size_t>(facts.size);
  return Status();
}

void MappedFile::Release() const {
  if (data_ == nullptr) return;
#ifdef _WIN32
  // Unlocking pages that were never locked takes them out of the working set.
  VirtualUnlock(data_, size_);
#else
  madvise(data_, size_, MADV_DONTNEED);
#endif
}

}  // namespace mkupdate
