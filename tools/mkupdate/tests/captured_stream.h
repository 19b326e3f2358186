// A C stream whose text a test reads back: what a function wrote to its log or output. A
// temporary file rather than a memory stream, which not every C library has.
#pragma once
#include <cstdio>
#include <string>

namespace mkupdate {

class CapturedStream {
 public:
  CapturedStream() : file_(std::tmpfile()) {}
  ~CapturedStream() {
    if (file_ != nullptr) std::fclose(file_);
  }
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;

  std::FILE* file() { return file_; }
  // Everything written so far; writing may go on afterwards.
  std::string text() {
    if (file_ == nullptr) return "<no stream>";
    std::fflush(file_);
    std::string text;
    std::rewind(file_);
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, file_)) text.append(buffer, n);
    std::fseek(file_, 0, SEEK_END);
    return text;
  }

 private:
  std::FILE* file_;
};

}  // namespace mkupdate
