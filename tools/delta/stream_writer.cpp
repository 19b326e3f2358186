// Command encoding: codes and big-endian operands as the patcher reads them.
#include "stream_writer.h"

#include <algorithm>
#include <cerrno>

#include "diff/diff_format.h"

namespace delta {

// Turns literal runs and copies into command bytes and gathers them in a caller's buffer or, for a
// file, in a buffer written out in pieces. The writer holds the latest literal run back so that
// touching runs join; a copy or the end code sends it out first, which keeps the commands in the
// order of the new form.
void StreamSink::Put(const uint8_t* data, size_t size) {
  mkupdate::Bytes& target = Target();
  target.insert(target.end(), data, data + size);
  Spill();
}

bool StreamSink::Flush() {
  if (file_ == nullptr || buffer_.empty()) return !failed_;
  if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size() && !failed_) {
    // Later calls keep returning false, and the errno of the first short write is kept.
    failed_ = true;
    error_ = errno;
  }
  buffer_.clear();
  return !failed_;
}

void StreamWriter::Literal(size_t newStart, size_t length) {
  if (length == 0) return;
  if (pendingLength_ > 0 && pendingStart_ + pendingLength_ == newStart) {
    pendingLength_ += length;
    return;
  }
  FlushLiterals();
  pendingStart_ = newStart;
  pendingLength_ = length;
}

void StreamWriter::FlushLiterals() {
  for (size_t done = 0; done < pendingLength_;) {
    size_t n = std::min<size_t>(pendingLength_ - done, diff::kMaxLiteral);
    sink_.Put(static_cast<uint8_t>(n));
    sink_.Put(new_.data + pendingStart_ + done, n);
    done += n;
  }
  pendingLength_ = 0;
}

void StreamWriter::Copy(uint32_t oldOffset, uint32_t length) {
  FlushLiterals();
  ++copyCount_;
  bool wideOffset = oldOffset > 0xFFFF;
  int lengthForm = length <= 0xFF ? 0 : length <= 0xFFFF ? 1 : 2;
  uint8_t operands[9];
  size_t n = 0;
  // Offset 0x10000 with length 300 gives 252 + 1 = 253, then four offset bytes and two length
  // bytes.
  operands[n++] = static_cast<uint8_t>((wideOffset ? diff::kCopyIntUbyte : diff::kCopyUshortUbyte) + lengthForm);
  auto putBe = [&](uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) operands[n++] = static_cast<uint8_t>(v >> (8 * i));
  };
  putBe(oldOffset, wideOffset ? 4 : 2);
  putBe(length, lengthForm == 0 ? 1 : lengthForm == 1 ? 2 : 4);
  sink_.Put(operands, n);
}

void StreamWriter::End() {
  FlushLiterals();
  sink_.Put(diff::kEnd);
}

}  // namespace delta
