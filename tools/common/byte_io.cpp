// Whole-file reads and writes with messages that name the file.
#include "byte_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "file_kind.h"
#include "system_files.h"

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

Status CheckRegularFile(const std::string& path) {
  FileFacts facts;
  if (!FactsAt(path, facts) || facts.type == std::filesystem::file_type::regular) return Status();
  if (facts.type == std::filesystem::file_type::directory) return Status::Fail(path + " is a folder, not a file");
  return Status::Fail(path + " is " + FileKindName(facts.type) + ", not a regular file");
}

Status ReadWholeFile(const std::string& path, Bytes& out) {
  out.clear();
  Status kind = CheckRegularFile(path);
  if (!kind.ok()) return kind;
  // Without blocking: a named pipe put in the file's place since is refused, not waited on.
  FilePtr file(OpenForReading(path, true));
  if (!file) return Status::Fail(SystemError("cannot open", path));
  FileFacts facts;
  if (!FactsOf(file.get(), facts)) return Status::Fail(SystemError("cannot read", path));
  if (facts.type == std::filesystem::file_type::directory) return Status::Fail(path + " is a folder, not a file");
  if (facts.type != std::filesystem::file_type::regular) {
    return Status::Fail(path + " is " + FileKindName(facts.type) + ", not a regular file");
  }
  out.resize(static_cast<size_t>(facts.size));
  size_t got = out.empty() ? 0 : std::fread(out.data(), 1, out.size(), file.get());
  if (std::ferror(file.get())) return Status::Fail(SystemError("cannot read", path));
  if (got != out.size() || std::fgetc(file.get()) != EOF) return Status::Fail(path + " changed while it was read");
  return Status();
}

Status WriteWholeFile(const std::string& path, const Bytes& data) {
  FilePtr file(OpenFile(path, "wb"));
  if (!file) return Status::Fail(SystemError("cannot create", path));
  if (!data.empty() && std::fwrite(data.data(), 1, data.size(), file.get()) != data.size()) {
    return Status::Fail(SystemError("cannot write", path));
  }
  FILE* raw = file.release();
  if (std::fclose(raw) != 0) return Status::Fail(SystemError("cannot write", path));
  return Status();
}

}  // namespace mkupdate
