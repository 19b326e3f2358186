// The block container decoder against zlib: every container must decode, with or without a
// progress window, to exactly what the stepped zlib inflate of the container's definition gives:
// the same code, and on success the same bytes.
// Input: the uncompressed size (4 bytes, little-endian, taken modulo 1 MiB), then the stream.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "package/container_format.h"
#include "package/xpkd.h"

namespace {

constexpr uint32_t kMostOutput = 1 << 20;
constexpr uInt kStep = 8196;

// The decode as the container's definition gives it: zlib's inflate in steps of at most 8196
// bytes of input and of output, until the output is full, the stream ends or zlib refuses.
int ReferenceInflate(const uint8_t* input, uint32_t inputSize, uint8_t* output, uint32_t outputSize) {
  z_stream stream = {};
  stream.next_in = const_cast<uint8_t*>(input);
  stream.next_out = output;
  int result = inflateInit(&stream);
  if (result != Z_OK) return result;
  while (result == Z_OK && stream.total_out < outputSize) {
    stream.avail_in = std::min<uLong>(kStep, inputSize - stream.total_in);
    stream.avail_out = std::min<uLong>(kStep, outputSize - stream.total_out);
    const int step = inflate(&stream, Z_NO_FLUSH);
    if (step == Z_STREAM_END) {
      if (stream.total_out < outputSize) result = Z_DATA_ERROR;
      break;
    }
    if (step == Z_NEED_DICT) {
      result = Z_DATA_ERROR;
    } else if (step < 0) {
      result = step;
    }
  }
  const int end = inflateEnd(&stream);
  return result == Z_OK && end < 0 ? end : result;
}

[[noreturn]] void Disagree(const char* what, int ours, int zlib) {
  std::fprintf(stderr, "container decoder and zlib disagree: %s (ours %d, zlib %d)\n", what, ours, zlib);
  std::abort();
}

void Compare(const char* which, int code, void* decoded, DWORD decodedSize, int reference,
             const std::vector<uint8_t>& expected) {
  if (code != reference) Disagree(which, code, reference);
  if (decodedSize != expected.size()) Disagree("decoded size", static_cast<int>(decodedSize), 0);
  if (code == 0 && !expected.empty() && std::memcmp(decoded, expected.data(), expected.size()) != 0) {
    Disagree("decoded bytes", code, reference);
  }
  if (XPKD_Free(decoded) != 0) Disagree("release", 1, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t outputSize = 0;
  std::memcpy(&outputSize, data, 4);
  outputSize %= kMostOutput;
  const uint8_t* stream = data + 4;
  const uint32_t streamSize = static_cast<uint32_t>(size - 4);

  std::vector<uint8_t> container(container::kHeaderSize + streamSize);
  const container::Header header = {container::kMagic, outputSize, streamSize};
  std::memcpy(container.data(), &header, sizeof header);
  if (streamSize > 0) std::memcpy(container.data() + container::kHeaderSize, stream, streamSize);

  std::vector<uint8_t> expected(outputSize);
  const int reference = ReferenceInflate(stream, streamSize, expected.data(), outputSize);

  // Without a window the decoder may take its one-pass inflate; with one it goes in steps.
  HWND window = reinterpret_cast<HWND>(intptr_t{0x1234});
  for (HWND progress : {static_cast<HWND>(nullptr), window}) {
    void* decoded = nullptr;
    DWORD decodedSize = 0;
    const int code = XPKD_MemoryDecode(container.data(), static_cast<DWORD>(container.size()), &decoded, &decodedSize,
                                       progress, 0x8000);
    Compare(progress == nullptr ? "code without a window" : "code with a window", code, decoded, decodedSize, reference,
            expected);
  }
  return 0;
}
