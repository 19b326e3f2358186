// Writes a command stream: literal runs split into commands of at most 246 bytes (adjacent runs
// joined first), copies in the shortest code for their offset and length, and the end code.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "byte_io.h"

namespace delta {

// Where the stream's bytes go: a buffer, or a file through a buffer of its own.
class StreamSink {
 public:
  explicit StreamSink(mkupdate::Bytes& out) : out_(&out) {}
  explicit StreamSink(std::FILE* file) : file_(file) { buffer_.reserve(kFileBuffer); }

  void Put(uint8_t byte) {
    Target().push_back(byte);
    Spill();
  }
  void Put(const uint8_t* data, size_t size);
  // Writes what the file's buffer holds; false when the file took less.
  bool Flush();
  bool failed() const { return failed_; }
  // errno of the first write the file did not take whole.
  int error() const { return error_; }

 private:
  static constexpr size_t kFileBuffer = size_t(1) << 20;
  mkupdate::Bytes& Target() { return out_ != nullptr ? *out_ : buffer_; }
  void Spill() {
    if (file_ != nullptr && buffer_.size() >= kFileBuffer) Flush();
  }

  mkupdate::Bytes* out_ = nullptr;
  std::FILE* file_ = nullptr;
  mkupdate::Bytes buffer_;
  bool failed_ = false;
  int error_ = 0;
};

class StreamWriter {
 public:
  // newData: the new form, from which literal bytes are taken.
  StreamWriter(mkupdate::ByteView newData, StreamSink& sink) : new_(newData), sink_(sink) {}

  void Literal(size_t newStart, size_t length);
  void Copy(uint32_t oldOffset, uint32_t length);
  void End();

  uint32_t copyCount() const { return copyCount_; }

 private:
  void FlushLiterals();

  mkupdate::ByteView new_;
  StreamSink& sink_;
  size_t pendingStart_ = 0;
  size_t pendingLength_ = 0;
  uint32_t copyCount_ = 0;
};

}  // namespace delta
