// Scratch files from CreateScratchFile: nothing of them outlives the process, whatever ends it.
#include "scratch_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "system_files.h"

namespace mkupdate {
namespace {

constexpr size_t kAppendBuffer = size_t(1) << 20;

}  // namespace

Status ScratchFile::Create(const std::string& beside, const std::string& purpose) {
  purpose_ = purpose;
  std::filesystem::path folder = PathOf(beside).parent_path();
  folder_ = folder.empty() ? "." : TextOf(folder);
  stream_.reset(CreateScratchFile(folder_));
  if (!stream_) return WriteError();
  // Thousands of small differences are appended one by one: a buffer of this size writes them in
  // a few calls of the system rather than one each.
  std::setvbuf(stream_.get(), nullptr, _IOFBF, kAppendBuffer);
  return Status();
}

Status ScratchFile::Append(const uint8_t* data, size_t size) {
  if (size > 0 && std::fwrite(data, 1, size, stream_.get()) != size) return WriteError();
  return Status();
}

Status ScratchFile::Map() {
  if (std::fflush(stream_.get()) != 0) return WriteError();
  Status status = mapped_.Open(stream_.get(), purpose_);
  return status.ok() ? status
                     : Status::Fail("cannot read back " + purpose_ + " from " + folder_ + ": " + status.message());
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
