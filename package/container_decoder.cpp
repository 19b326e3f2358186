// Decoding a block container held in memory, and releasing the buffers the decoders hand out.
#include "package/container_decoder.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "framework/handles.h"
#include "package/xpkd.h"
#include "package/zlib_strictness.h"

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
int InflateInSteps(const BYTE* input, DWORD inputSize, BYTE* output, DWORD outputSize, HWND window, UINT message) {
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

// A libdeflate decompressor, released when it goes out of scope.
class CDeflateDecompressor {
 public:
  CDeflateDecompressor() : m_decompressor(libdeflate_alloc_decompressor()) {}
  ~CDeflateDecompressor() {
    if (m_decompressor != nullptr) libdeflate_free_decompressor(m_decompressor);
  }
  CDeflateDecompressor(const CDeflateDecompressor&) = delete;
  CDeflateDecompressor& operator=(const CDeflateDecompressor&) = delete;
  libdeflate_decompressor* Get() const { return m_decompressor; }

 private:
  libdeflate_decompressor* m_decompressor;
};

// Inflates input into exactly outputSize bytes in one pass, checking the Adler-32 trailer; false
// when the stream is not a complete one of exactly that size, or no decompressor can be had.
bool InflateAtOnce(const BYTE* input, DWORD inputSize, BYTE* output, DWORD outputSize) {
  CDeflateDecompressor decompressor;
  return decompressor.Get() != nullptr && libdeflate_zlib_decompress(decompressor.Get(), input, inputSize, output,
                                                                     outputSize, nullptr) == LIBDEFLATE_SUCCESS;
}

// Whether zlib may refuse a stream libdeflate accepted. The reading of a long stream runs on a
// thread of its own while libdeflate inflates, since it takes about as long; a short one is read
// after the inflate, where a thread would cost more than the reading.
class CStrictnessCheck {
 public:
  static constexpr DWORD kThreadedSize = 256 * 1024;

  CStrictnessCheck(const BYTE* input, DWORD size) : m_input(input), m_size(size) {
    if (size >= kThreadedSize) m_thread.Attach(::CreateThread(nullptr, 0, Run, this, 0, nullptr));
  }
  // A thread still reading is waited for: it reads the caller's input.
  ~CStrictnessCheck() { Wait(); }
  CStrictnessCheck(const CStrictnessCheck&) = delete;
  CStrictnessCheck& operator=(const CStrictnessCheck&) = delete;

  bool MayRefuse() {
    // Without a thread (none could be made, or the stream is short) the reading happens here.
    if (!m_thread.IsValid()) return ZlibMayRefuse(m_input, m_size);
    Wait();
    return m_mayRefuse;
  }

 private:
  static DWORD WINAPI Run(LPVOID check) {
    auto* self = static_cast<CStrictnessCheck*>(check);
    self->m_mayRefuse = ZlibMayRefuse(self->m_input, self->m_size);
    return 0;
  }
  void Wait() {
    if (m_thread.IsValid()) ::WaitForSingleObject(m_thread.Get(), INFINITE);
  }

  const BYTE* m_input;
  DWORD m_size;
  bool m_mayRefuse = true;
  CHandle m_thread;
};

}  // namespace

int ReadContainerHeader(const void* container, DWORD length, container::Header* header) {
  if (container == nullptr || length == 0) return container::kBadArgument;
  // Only the bytes the caller handed over are read: a container too short for its magic has
  // none, and one too short for its header cannot have the right length.
  *header = {};
  std::memcpy(header, container, std::min<DWORD>(length, sizeof *header));
  if (length < sizeof header->magic || header->magic != container::kMagic) return container::kBadMagic;
  if (length < container::kHeaderSize || length - container::kHeaderSize != header->compressedSize) {
    return container::kBadArgument;
  }
  return container::kOk;
}

int InflateContainer(const void* container, const container::Header& header, BYTE* output, HWND window, UINT message) {
  const BYTE* input = static_cast<const BYTE*>(container) + container::kHeaderSize;
  // Without a window no step needs to be seen: the stream is inflated at once, with vector
  // instructions for the inflate and the Adler-32. Whatever that pass refuses, including a
  // stream longer than the header says (which is cut, not refused), is decided by zlib's
  // stepped inflate, and so is every stream it accepts that holds what zlib may refuse, so that
  // every outcome and code stays zlib's.
  if (window == nullptr) {
    CStrictnessCheck check(input, header.compressedSize);
    if (InflateAtOnce(input, header.compressedSize, output, header.uncompressedSize) && !check.MayRefuse()) {
      return container::kOk;
    }
  }
  return InflateInSteps(input, header.compressedSize, output, header.uncompressedSize, window, message);
}

int WINAPI XPKD_MemoryDecode(const void* container, DWORD length, void** decoded, DWORD* decodedSize, HWND window,
                             UINT message) {
  if (decoded == nullptr || decodedSize == nullptr) return container::kBadArgument;
  container::Header header;
  const int checked = ReadContainerHeader(container, length, &header);
  if (checked != container::kOk) return checked;

  CHeapBlock output(header.uncompressedSize, false);
  if (!output.IsValid()) return container::kNoMemory;
  const int result = InflateContainer(container, header, output.Get(), window, message);
  *decoded = output.Detach();
  *decodedSize = header.uncompressedSize;
  return result;
}

int WINAPI XPKD_Free(void* buffer) {
  if (buffer == nullptr) return container::kOk;
  return ::HeapFree(::GetProcessHeap(), 0, buffer) ? container::kOk : container::kBadArgument;
}
