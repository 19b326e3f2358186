// A whole file mapped read-only: its pages come from the page cache as they are touched, so a
// large file costs no more memory than the parts in use.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "byte_io.h"
#include "status.h"

namespace mkupdate {

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Messages name the file. An empty file maps to an empty view.
  Status Open(const std::string& path);
  // The file an open stream reads or writes (what it wrote flushed), named in messages as name;
  // the stream must stay open as long as the mapping.
  Status Open(std::FILE* file, const std::string& name);

  ByteView view() const { return ByteView(data_, size_); }
  size_t size() const { return size_; }
  // Gives the resident pages back; later reads fetch them again from the page cache.
  void Release() const;

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace mkupdate
