// The difference command interpreter against a plain reading of the command stream: the same
// code for every stream, and the same result bytes, including those written before a fault.
// Input: the old file's length (2 bytes, little-endian, at most what follows), the old file,
// then the command stream.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/error_codes.h"
#include "diff/command_stream.h"
#include "diff/diff_format.h"
#include "host_files.h"

namespace {

// What the commands give: 0, kDiffStream or kDiffWrite, and the bytes appended meanwhile.
int ReferenceRun(const uint8_t* stream, size_t size, const uint8_t* old, uint32_t oldSize,
                 std::vector<uint8_t>& result) {
  // Never passes size, so the subtraction in take cannot wrap.
  size_t at = 0;
  // Gives the next count bytes and steps over them, or nullptr with the position unmoved when
  // fewer are left.
  const auto take = [&](size_t count) -> const uint8_t* {
    if (size - at < count) return nullptr;
    at += count;
    return stream + at - count;
  };
  for (;;) {
    const uint8_t* code = take(1);
    // Only kEnd ends a stream well; running out of bytes is a fault even between two commands.
    if (code == nullptr) return code::kDiffStream;
    if (*code == diff::kEnd) return code::kOk;
    if (*code <= diff::kMaxLiteral) {
      const uint8_t* literal = take(*code);
      if (literal == nullptr) return code::kDiffStream;
      // The code is itself the number of literal bytes. What is appended here stays when a later
      // command fails, as the caller compares those bytes too.
      result.insert(result.end(), literal, literal + *code);
      continue;
    }
    if (*code < diff::kCopyUshortUbyte || *code > diff::kCopyIntInt) return code::kDiffStream;
    const int offsetWidth = *code < diff::kCopyIntUbyte ? 2 : 4;
    // The table gives the bytes of both operands together, so the length has what the offset
    // leaves: 3 in all with a 2-byte offset means a 1-byte length.
    const int lengthWidth = diff::kCopyOperandBytes[*code - diff::kCopyUshortUbyte] - offsetWidth;
    const uint8_t* operands = take(offsetWidth + lengthWidth);
    if (operands == nullptr) return code::kDiffStream;
    uint64_t offset = 0, length = 0;
    // Operands are big-endian: the bytes 01 02 give 1 << 8 | 2 = 258.
    for (int i = 0; i < offsetWidth; ++i) offset = offset << 8 | operands[i];
    for (int i = 0; i < lengthWidth; ++i) length = length << 8 | operands[offsetWidth + i];
    // An empty copy is passed over before the range check, so its offset may lie beyond the old
    // file without a fault.
    if (length == 0) continue;
    // Both values fit 32 bits and are added in 64, so a large offset cannot wrap round to a sum
    // that seems to fit.
    if (offset + length > oldSize) return code::kDiffWrite;
    result.insert(result.end(), old + offset, old + offset + length);
  }
}

[[noreturn]] void Disagree(const char* what, size_t ours, size_t reference) {
  std::fprintf(stderr, "command stream and its reading disagree: %s (ours %zu, expected %zu)\n", what, ours, reference);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // With 7 bytes of input that name a length of 16, 5 bytes follow, so the old file gets all 5 and
  // the stream is empty.
  const uint32_t oldSize = std::min<uint32_t>(data[0] | data[1] << 8, static_cast<uint32_t>(size - 2));
  const uint8_t* old = data + 2;
  const uint8_t* stream = old + oldSize;
  const size_t streamSize = size - 2 - oldSize;

  std::vector<uint8_t> expected;
  const int reference = ReferenceRun(stream, streamSize, old, oldSize, expected);

  HANDLE difference = host::OpenBytes(stream, streamSize);
  HANDLE oldFile = host::OpenBytes(old, oldSize);
  HANDLE result = ::CreateFileA("result", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  auto commands = std::make_unique<CCommandStream>(nullptr, 0);
  // The reference has to run first, because the size of its result is an argument here.
  const int code = commands->Run(difference, oldFile, oldSize, result, static_cast<uint32_t>(expected.size()));
  ::CloseHandle(result);
  ::CloseHandle(oldFile);
  ::CloseHandle(difference);

  // Refers to the bytes inside the host's file table, so all comparisons must come before
  // ResetFiles.
  const std::vector<uint8_t>& written = *host::FileBytes("result");
  if (code != reference) Disagree("code", static_cast<size_t>(code), static_cast<size_t>(reference));
  if (written != expected) Disagree("result bytes", written.size(), expected.size());
  if (commands->BytesWritten() != expected.size()) Disagree("bytes counted", commands->BytesWritten(), expected.size());
  host::ResetFiles();
  return 0;
}
