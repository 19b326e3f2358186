// Whole-file reads and writes with messages that name the file.
#include "byte_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "file_kind.h"

namespace mkupdate {
namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

std::string SystemError(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

}  // namespace

Status ReadWholeFile(const std::string& path, Bytes& out) {
  out.clear();
  // Without blocking: a named pipe given in place of a file is refused, not waited on.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Status::Fail(SystemError("cannot open", path));
  FilePtr file(fdopen(fd, "rb"));
  if (!file) {
    close(fd);
    return Status::Fail(SystemError("cannot open", path));
  }
  struct stat info;
  if (fstat(fileno(file.get()), &info) != 0) return Status::Fail(SystemError("cannot read", path));
  if (S_ISDIR(info.st_mode)) return Status::Fail(path + " is a folder, not a file");
  if (!S_ISREG(info.st_mode)) return Status::Fail(path + " is " + FileKindName(info.st_mode) + ", not a regular file");
  out.resize(static_cast<size_t>(info.st_size));
  size_t got = out.empty() ? 0 : std::fread(out.data(), 1, out.size(), file.get());
  if (std::ferror(file.get())) return Status::Fail(SystemError("cannot read", path));
  if (got != out.size() || std::fgetc(file.get()) != EOF) return Status::Fail(path + " changed while it was read");
  return Status();
}

Status WriteWholeFile(const std::string& path, const Bytes& data) {
  FilePtr file(std::fopen(path.c_str(), "wb"));
  if (!file) return Status::Fail(SystemError("cannot create", path));
  if (!data.empty() && std::fwrite(data.data(), 1, data.size(), file.get()) != data.size()) {
    return Status::Fail(SystemError("cannot write", path));
  }
  FILE* raw = file.release();
  if (std::fclose(raw) != 0) return Status::Fail(SystemError("cannot write", path));
  return Status();
}

}  // namespace mkupdate
