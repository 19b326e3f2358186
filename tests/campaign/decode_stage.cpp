// The block container decoder through its four exported functions, fed with damaged containers:
// in memory with and without a notification window, from a file, and from file to file.
#include <windows.h>
#include <zlib.h>

#include <cstring>

#include "package/container_format.h"
#include "package/xpkd.h"
#include "tests/campaign/layouts.h"
#include "tests/campaign/message_window.h"
#include "tests/campaign/stage.h"
#include "tests/campaign/stages.h"
#include "tests/support/package_builder.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr UINT kNotification = WM_APP + 7;
constexpr char kSourceName[] = "container.bin";
constexpr char kDestinationName[] = "decoded.bin";
// Not null, so that Check can tell a decoder that wrote nothing from one that wrote a null
// pointer. The stage compares this value but does not read through it.
void* const kUntouchedBuffer = reinterpret_cast<void*>(0x5EED);
constexpr DWORD kUntouchedSize = 0xA5A5A5A5;

// kCount is the number of entries, used as the modulus in Arrange.
enum class Entry { kMemory, kMemoryWithWindow, kFile, kFileToFile, kCount };

// An undamaged container together with the data behind it; its position in the list is what
// variant.sample refers to.
struct DecodeCase {
  std::string name;
  Bytes data;  // what the container decodes to
  Bytes container;
};

// A zlib stream that asks for a preset dictionary, which no container may need.
Bytes WithDictionary(const Bytes& data) {
  static const char dictionary[] = "a preset dictionary the decoder does not have";
  return MakeDictionaryContainer(data, Bytes(dictionary, dictionary + sizeof dictionary));
}

std::vector<DecodeCase> MakeCases() {
  std::vector<DecodeCase> cases;
  const auto add = [&](const std::string& name, const Bytes& data, int level) {
    cases.push_back({name, data, MakeContainer(data, level)});
  };
  const std::string text = "A short text that the update script might hold, with some repetition, repetition.";
  add("empty", {}, 6);
  add("short-text", Bytes(text.begin(), text.end()), 9);
  // 20000 bytes need three input steps: twice 8196 and about 3600 more.
  add("several-steps", RandomBytes(20000, 21), 6);  // incompressible: input steps of 8196
  add("stored-blocks", RandomBytes(9000, 22), 0);   // deflate's stored blocks
  // 50000 bytes need seven output steps, as six cover 49176.
  add("long-runs", Bytes(50000, 0x41), 9);          // output steps of 8196 from little input
  const Bytes dictionaryData(text.begin(), text.end());
  cases.push_back({"preset-dictionary", dictionaryData, WithDictionary(dictionaryData)});
  return cases;
}

// Zlib's own errors pass from -1 down to Z_VERSION_ERROR, which is -6; a -7 would have to be one
// of the container's codes.
bool IsDecoderCode(int code) {
  return code == container::kOk || code == container::kNoMemory || code == container::kBadMagic ||
         code == container::kSourceFile || code == container::kDestinationFile || code == container::kBadArgument ||
         (code < 0 && code >= Z_VERSION_ERROR);
}

// Codes for which nothing was handed back.
bool HandsNothingBack(int code) {
  // Zlib's errors are not in this list: for a damaged stream Check expects a buffer of the
  // header's size, just as for a success.
  return code == container::kNoMemory || code == container::kBadMagic || code == container::kBadArgument ||
         code == container::kSourceFile;
}

class DecodeStage : public CampaignStage {
 public:
  // Has to run before MakeSamples, which reads m_cases.
  bool Prepare(const CaseContext& context) override {
    m_case = context;
    m_cases = MakeCases();
    m_window.SetCallback(&DecodeStage::OnNotification, this);
    return m_window.Create();
  }

  // Keeps the order of m_cases, since Check looks the case up by variant.sample.
  std::vector<Sample> MakeSamples() override {
    std::vector<Sample> samples;
    for (const DecodeCase& decodeCase : m_cases)
      samples.push_back(DescribeContainer(decodeCase.name, decodeCase.container));
    return samples;
  }

  // Moves on to the next entry at each call, so a feed goes through one entry: the first call
  // picks kMemoryWithWindow, and after kFileToFile the round starts again at kMemory. The old
  // destination is deleted so that a file found by Check comes from this feed.
  void Arrange(const Variant& variant) override {
    m_entry = static_cast<Entry>((static_cast<int>(m_entry) + 1) % static_cast<int>(Entry::kCount));
    m_source = m_case.work + kSourceName;
    m_destination = m_case.work + kDestinationName;
    ::DeleteFileA(m_destination.c_str());
    if (m_entry == Entry::kFile || m_entry == Entry::kFileToFile) WriteFileBytes(m_source, variant.bytes);
    m_notifications = 0;
  }

  // Decodes through the chosen entry and keeps what Check needs. The buffer is summed up and freed
  // here rather than in Check, because the child measures the heap right after Feed and would take
  // a buffer still held for growth.
  int Feed(const Variant& variant) override {
    m_decoded = kUntouchedBuffer;
    m_decodedSize = kUntouchedSize;
    m_freeResult = 0;
    m_crc = 0;
    int result = 0;
    switch (m_entry) {
      case Entry::kMemory:
      case Entry::kMemoryWithWindow: {
        // An empty variant still passes a valid pointer with a length of 0.
        static const unsigned char none = 0;
        const void* bytes = variant.bytes.empty() ? &none : variant.bytes.data();
        const HWND window = m_entry == Entry::kMemoryWithWindow ? m_window.Handle() : nullptr;
        result = XPKD_MemoryDecode(bytes, static_cast<DWORD>(variant.bytes.size()), &m_decoded, &m_decodedSize, window,
                                   kNotification);
        break;
      }
      case Entry::kFile:
        result = XPKD_Decode(m_source.c_str(), &m_decoded, &m_decodedSize, nullptr, 0);
        break;
      default:
        // No buffer is involved, so the marker values stay in place and Check looks at the file
        // instead.
        return XPKD_FileDecode(m_source.c_str(), m_destination.c_str(), nullptr, 0);
    }
    if (m_decoded != kUntouchedBuffer) {
      // Without a real pointer and a size that was written there is nothing to sum up, and m_crc
      // stays 0.
      if (m_decoded != nullptr && m_decodedSize != kUntouchedSize) {
        m_crc = crc32(0, static_cast<const Bytef*>(m_decoded), m_decodedSize);
      }
      m_freeResult = XPKD_Free(m_decoded);
    }
    return result;
  }

  // Judges the code itself first, then the file for kFileToFile, otherwise the buffer, its content
  // and the notifications. The buffer's content is compared by CRC, because Feed has freed it by
  // now.
  void Check(const Variant& variant, int code, Verdict& verdict) override {
    const DecodeCase& decodeCase = m_cases[variant.sample];
    const std::string codeText = "code " + std::to_string(code);
    if (!IsDecoderCode(code)) verdict.Fail(verdict.wrongCode, codeText + " is not one of the decoder's");
    container::Header header = {};
    // A variant shorter than the header leaves it zeroed, so the size taken from it is then 0.
    if (variant.bytes.size() >= sizeof header) std::memcpy(&header, variant.bytes.data(), sizeof header);
    // The stream as the sample has it and a size it covers: the bytes must be the sample's.
    const bool sameStream = variant.bytes.size() == decodeCase.container.size() &&
                            std::equal(variant.bytes.begin() + sizeof header, variant.bytes.end(),
                                       decodeCase.container.begin() + sizeof header);
    // A changed size field may be smaller than the data: with 50000 bytes of data and a size of
    // 100, the sum is taken over the first 100. For a larger size there is no known content, and
    // the comparison is skipped.
    const bool sizeCovered = header.uncompressedSize <= decodeCase.data.size();
    const uint32_t expectedCrc = sizeCovered ? crc32(0, decodeCase.data.data(), header.uncompressedSize) : 0;

    if (m_entry == Entry::kFileToFile) {
      const bool exists = FileExists(m_destination);
      if (code == 0 && !exists) verdict.Fail(verdict.wrongOutcome, "success without a destination file");
      // A failed call must not leave a file behind, not even an incomplete one.
      if (code != 0 && exists) verdict.Fail(verdict.temporaryLeft, codeText + " left the destination file");
      if (code == 0 && exists) {
        const Bytes decoded = ReadFileBytes(m_destination);
        if (decoded.size() != header.uncompressedSize) {
          verdict.Fail(verdict.wrongOutcome, "the destination does not have the header's size");
        } else if (sameStream && sizeCovered && crc32(0, decoded.data(), decoded.size()) != expectedCrc) {
          verdict.Fail(verdict.wrongOutcome, "the destination does not hold the data");
        }
      }
      return;
    }
    // A change to either output counts, so a size written without a buffer is caught too.
    const bool handedBack = m_decoded != kUntouchedBuffer || m_decodedSize != kUntouchedSize;
    if (HandsNothingBack(code) && handedBack)
      verdict.Fail(verdict.wrongOutcome, codeText + ", but a buffer was handed back");
    if (!HandsNothingBack(code) && IsDecoderCode(code)) {
      if (m_decoded == nullptr || m_decoded == kUntouchedBuffer || m_decodedSize != header.uncompressedSize) {
        verdict.Fail(verdict.wrongOutcome, codeText + ", but no buffer of the header's size was handed back");
      } else if (m_freeResult != 0) {
        verdict.Fail(verdict.wrongOutcome, "XPKD_Free refused the buffer handed back");
      }
    }
    if (code == 0 && sameStream && sizeCovered && m_crc != expectedCrc) {
      verdict.Fail(verdict.wrongOutcome, "success, but the buffer does not hold the data");
    }
    if (m_entry == Entry::kMemoryWithWindow) {
      // Only the early refusals come before the decoding that notifies at its end.
      const bool early =
          code == container::kBadMagic || code == container::kBadArgument || code == container::kNoMemory;
      // Fails when the two disagree: kBadMagic with 0 notifications passes, kBadMagic with 1
      // fails, and so does a zlib error with 0.
      if (early != (m_notifications == 0)) {
        verdict.Fail(verdict.wrongOutcome, codeText + " with " + std::to_string(m_notifications) + " notifications");
      }
    }
  }

 private:
  static void OnNotification(void* context, WPARAM, LPARAM) { ++static_cast<DecodeStage*>(context)->m_notifications; }

  CaseContext m_case;
  std::vector<DecodeCase> m_cases;
  MessageWindow m_window{kNotification};
  Entry m_entry = Entry::kMemory;
  std::string m_source;
  std::string m_destination;
  void* m_decoded = nullptr;
  DWORD m_decodedSize = 0;
  int m_freeResult = 0;
  uint32_t m_crc = 0;
  int m_notifications = 0;
};

}  // namespace

std::unique_ptr<CampaignStage> MakeDecodeStage() { return std::make_unique<DecodeStage>(); }
