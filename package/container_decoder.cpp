// Decoding a block container held in memory, and releasing the buffers the decoders hand out.
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "framework/handles.h"
#include "package/container_format.h"
#include "package/xpkd.h"

namespace {

// Input and output offered to one inflate step; each step is followed by a notification.
constexpr uInt kStepSize = 8196;

// A zlib inflation stream over fixed input and output, ended when it goes out of scope.
class CInflateStream {
 public:
  CInflateStream(const BYTE* input, BYTE* output) {
    m_stream.next_in = const_cast<BYTE*>(input);  // zlib never writes through next_in
    m_stream.next_out = output;
    m_initResult = inflateInit(&m_stream);
    m_open = m_initResult == Z_OK;
  }
  ~CInflateStream() { End(); }
  CInflateStream(const CInflateStream&) = delete;
  CInflateStream& operator=(const CInflateStream&) = delete;

  int InitResult() const { return m_initResult; }
  z_stream& Stream() { return m_stream; }
  // inflateEnd's result; Z_OK when the stream was never opened or has been ended.
  int End() {
    if (!m_open) return Z_OK;
    m_open = false;
    return inflateEnd(&m_stream);
  }

 private:
  z_stream m_stream = {};
  int m_initResult;
  bool m_open;
};

void Notify(HWND window, UINT message) {
  if (window != nullptr) ::SendMessageA(window, message, 0, 0);
}

// Inflates input into exactly outputSize bytes of output in bounded steps; 0 or zlib's code.
int Inflate(const BYTE* input, DWORD inputSize, BYTE* output, DWORD outputSize, HWND window, UINT message) {
  CInflateStream inflater(input, output);
  int result = inflater.InitResult();
  if (result == Z_OK) {
    z_stream& stream = inflater.Stream();
    const BYTE* const inputEnd = input + inputSize;
    const BYTE* const outputEnd = output + outputSize;
    while (result == Z_OK && stream.next_out < outputEnd) {
      stream.avail_in = static_cast<uInt>(std::min<ptrdiff_t>(kStepSize, inputEnd - stream.next_in));
      stream.avail_out = static_cast<uInt>(std::min<ptrdiff_t>(kStepSize, outputEnd - stream.next_out));
      const int step = inflate(&stream, Z_NO_FLUSH);
      if (step == Z_STREAM_END) {
        // A stream shorter than its header says would hand out bytes it never wrote as data.
        if (stream.next_out < outputEnd) result = Z_DATA_ERROR;
        break;
      }
      if (step == Z_NEED_DICT) {
        // Containers carry no dictionary; asking for one means the data is not a container's.
        result = Z_DATA_ERROR;
      } else if (step < 0) {
        result = step;
      } else {
        Notify(window, message);
      }
    }
    const int end = inflater.End();
    if (end < 0 && result == Z_OK) result = end;
  }
  Notify(window, message);
  return result;
}

}  // namespace

int WINAPI XPKD_MemoryDecode(const void* container, DWORD length, void** decoded, DWORD* decodedSize, HWND window,
                             UINT message) {
  if (container == nullptr || decoded == nullptr || decodedSize == nullptr || length == 0) {
    return container::kBadArgument;
  }
  // Only the bytes the caller handed over are read: a container too short for its magic has
  // none, and one too short for its header cannot have the right length.
  const auto* bytes = static_cast<const BYTE*>(container);
  container::Header header = {};
  std::memcpy(&header, bytes, std::min<DWORD>(length, sizeof header));
  if (length < sizeof header.magic || header.magic != container::kMagic) return container::kBadMagic;
  if (length < container::kHeaderSize || length - container::kHeaderSize != header.compressedSize) {
    return container::kBadArgument;
  }

  CHeapBlock output(header.uncompressedSize, false);
  if (!output.IsValid()) return container::kNoMemory;
  const int result = Inflate(bytes + container::kHeaderSize, header.compressedSize, output.Get(),
                             header.uncompressedSize, window, message);
  *decoded = output.Detach();
  *decodedSize = header.uncompressedSize;
  return result;
}

int WINAPI XPKD_Free(void* buffer) {
  if (buffer == nullptr) return container::kOk;
  return ::HeapFree(::GetProcessHeap(), 0, buffer) ? container::kOk : container::kBadArgument;
}
