// Scratch files through TemporaryOutput, so that a signal that ends the process removes them too.
// The file goes when the object does, after its mapping: a mapped file cannot be removed everywhere.
#include "scratch_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "system_files.h"

namespace mkupdate {

ScratchFile::~ScratchFile() {
  if (stream_ != nullptr) std::fclose(stream_);
}

Status ScratchFile::Create(const std::string& beside, const std::string& purpose) {
  purpose_ = purpose;
  std::filesystem::path folder = PathOf(beside).parent_path();
  folder_ = folder.empty() ? "." : TextOf(folder);
  Status status = file_.Create(beside);
  if (!status.ok()) return WriteError();
  stream_ = OpenFile(file_.path(), "wb");
  if (stream_ == nullptr) return WriteError();
  return Status();
}

Status ScratchFile::Append(const uint8_t* data, size_t size) {
  if (size > 0 && std::fwrite(data, 1, size, stream_) != size) return WriteError();
  return Status();
}

Status ScratchFile::Map() {
  std::FILE* stream = stream_;
  stream_ = nullptr;
  if (std::fclose(stream) != 0) return WriteError();
  Status status = mapped_.Open(file_.path());
  return status.ok() ? status : Status::Fail("cannot read back " + purpose_ + " from " + folder_ + ": " + status.message());
}

Status ScratchFile::WriteError() const {
  return Status::Fail("cannot write " + purpose_ + " to a temporary file in " + folder_ + ": " + std::strerror(errno));
}

std::string SystemScratchPlace() {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  return TextOf((ec ? PathOf("/tmp") : folder) / "mkupdate-check");
}

}  // namespace mkupdate
