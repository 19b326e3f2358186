// Whole-file reads and writes with messages that name the file.
#include "byte_io.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace mkupdate {
namespace {

// Closes the file on every early return but drops the result of fclose, which is why
// WriteWholeFile closes its file itself.
struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Call this straight after the failure, before another call can change errno.
std::string SystemError(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

}  // namespace

Status ReadWholeFile(const std::string& path, Bytes& out) {
  // The contents of out count only on success: after a short read it keeps its full size.
  out.clear();
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) return Status::Fail(SystemError("cannot open", path));
  struct stat info;
  if (fstat(fileno(file.get()), &info) != 0) return Status::Fail(SystemError("cannot read", path));
  // Opening a folder for reading can succeed, so the type is checked on the open file.
  if (S_ISDIR(info.st_mode)) return Status::Fail(path + " is a folder, not a file");
  if (!S_ISREG(info.st_mode)) return Status::Fail(path + " is not a regular file");
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return Status::Fail(SystemError("cannot read", path));
  long size = std::ftell(file.get());
  if (size < 0) return Status::Fail(SystemError("cannot read", path));
  std::rewind(file.get());
  out.resize(static_cast<size_t>(size));
  if (size > 0 && std::fread(out.data(), 1, out.size(), file.get()) != out.size()) {
    return Status::Fail(SystemError("cannot read", path));
  }
  return Status();
}

// Opening with "wb" empties an existing file, so its old content is lost even if writing fails.
Status WriteWholeFile(const std::string& path, const Bytes& data) {
  FilePtr file(std::fopen(path.c_str(), "wb"));
  if (!file) return Status::Fail(SystemError("cannot create", path));
  if (!data.empty() && std::fwrite(data.data(), 1, data.size(), file.get()) != data.size()) {
    return Status::Fail(SystemError("cannot write", path));
  }
  // Buffered data may reach the disk only at fclose, so its result matters; release keeps
  // FileCloser from closing the file twice.
  FILE* raw = file.release();
  if (std::fclose(raw) != 0) return Status::Fail(SystemError("cannot write", path));
  return Status();
}

}  // namespace mkupdate
