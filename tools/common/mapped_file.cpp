// mmap of a whole file, closed again at once: the mapping keeps the file's pages reachable.
#include "mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file_kind.h"

namespace mkupdate {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

MappedFile::~MappedFile() {
  if (data_ != nullptr) munmap(data_, size_);
}

Status MappedFile::Open(const std::string& path) {
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return Status::Fail("cannot open " + path + ": " + std::strerror(errno));
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) return Status::Fail("cannot read " + path + ": " + std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return Status::Fail(path + " is " + FileKindName(info.st_mode) + ", not a regular file");
  if (info.st_size == 0) return Status();
  void* mapped = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (mapped == MAP_FAILED) return Status::Fail("cannot map " + path + ": " + std::strerror(errno));
  data_ = static_cast<uint8_t*>(mapped);
  size_ = static_cast<size_t>(info.st_size);
  return Status();
}

void MappedFile::Release() const {
  if (data_ != nullptr) madvise(data_, size_, MADV_DONTNEED);
}

}  // namespace mkupdate
