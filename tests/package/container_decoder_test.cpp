/*
 * Checks the container decoder's result codes, the buffer and size it hands back, and the progress
 * messages it sends to a window. Containers are built in memory, and the table's failing cases
 * damage one field or length so that a chosen check is reached. The table test runs each case with
 * and without a window, then verifies the block and frees it through the decoder's own call.
 * Separate tests cover null pointers, random data around the 8196-byte step, message counts,
 * decoding off the window's thread and parallel decoding.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "package/container_format.h"
#include "package/xpkd.h"
#include "tests/package/notification_window.h"
#include "tests/support/package_builder.h"

namespace {

// Sentinels preset in the output variables: finding them unchanged after a call proves that a
// refused call wrote nothing, which a preset of null or 0 could not show.
void* const kUntouched = reinterpret_cast<void*>(0x5EED);
constexpr DWORD kUntouchedSize = 0xDEADBEEF;

// Overwrites four bytes in the machine's byte order; offset + 4 must lie within the bytes. The
// cases use offset 4 for the uncompressed size and 8 for the compressed size.
void SetWord(Bytes& bytes, size_t offset, uint32_t value) { std::memcpy(bytes.data() + offset, &value, 4); }

// Text-like data that compresses into a few hundred bytes.
Bytes SampleData(size_t size = 1000) {
  Bytes data(size);
  // The index stays within the 14 characters, so the terminator is never used, and the shift of 0,
  // 1 or 2 changes every 97 bytes. At i = 100 the character is 'd' (100 % 14 = 2) and the shift 1,
  // giving 'e'.
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>("update script "[i % 14] + i / 97 % 3);
  return data;
}

// Makes the header agree again with a container whose stream was cut or extended. Without this the
// length check would refuse it and the stream itself would never be decoded.
Bytes WithCompressedSize(Bytes container) {
  SetWord(container, 8, static_cast<uint32_t>(container.size() - container::kHeaderSize));
  return container;
}

// One row of the table. A failure inside the stream still hands the buffer back, so handedBack
// does not follow from the expected code. An empty decoded function means that the contents are
// not compared.
struct DecodeCase {
  const char* name;
  std::function<Bytes()> container;
  int lengthChange;  // the length passed is the container's size plus this
  bool zeroLength;   // pass length 0 instead
  int expected;
  bool handedBack;                 // the buffer and size come back through the pointers
  int notifications;               // sent to a window, counting the final one
  std::function<Bytes()> decoded;  // what the buffer must start with, when handed back
};

const DecodeCase kCases[] = {
    {"WholeContainer", [] { return MakeContainer(SampleData()); }, 0, false, 0, true, 1, [] { return SampleData(); }},
    {"LengthZero", [] { return MakeContainer(SampleData()); }, 0, true, container::kBadArgument, false, 0, nullptr},
    {"LengthOneByteLonger",
     [] {
       Bytes c = MakeContainer(SampleData());
       // The compressed size in the header keeps its old value, so the length passed is one more
       // than header and stream together.
       c.push_back(0);
       return c;
     },
     0, false, container::kBadArgument, false, 0, nullptr},
    {"LengthOneByteShorter", [] { return MakeContainer(SampleData()); }, -1, false, container::kBadArgument, false, 0,
     nullptr},
    {"WrongMagic",
     [] {
       Bytes c = MakeContainer(SampleData());
       c[3] = 0x1B;
       return c;
     },
     0, false, container::kBadMagic, false, 0, nullptr},
    {"WrongMagicIsCheckedBeforeWrongLength",
     [] {
       // Both the magic and the length are wrong here; the expected code shows which check comes
       // first.
       Bytes c = MakeContainer(SampleData());
       c[0] = 'm';
       return c;
     },
     -1, false, container::kBadMagic, false, 0, nullptr},
    {"ShorterThanItsMagic",
     [] {
       return Bytes{'M', 'W', 'C'};
     },
     0, false, container::kBadMagic, false, 0, nullptr},
    {"ShorterThanItsHeader",
     [] {
       Bytes c = MakeContainer(SampleData());
       // The magic is intact but the compressed size at offset 8 is cut off, so the expected code
       // is that of a bad length, not of a bad magic.
       c.resize(8);
       return c;
     },
     0, false, container::kBadArgument, false, 0, nullptr},
    {"CompressedSizeThatWrapsAroundTheLength",
     [] {
       Bytes c = MakeContainer(SampleData());
       // The field must be set before the cut, since it ends at byte 12. A 32-bit sum would equal
       // the 11 bytes passed and accept a container shorter than its header.
       SetWord(c, 8, 0xFFFFFFFF);  // 12 + this is 11 in 32 bits
       c.resize(11);
       return c;
     },
     0, false, container::kBadArgument, false, 0, nullptr},
    {"UncompressedSizeZero", [] { return MakeContainer({}); }, 0, false, 0, true, 1, [] { return Bytes{}; }},
    {"UncompressedSizeTooLargeForMemory",
     [] {
       Bytes c = MakeContainer(SampleData());
       SetWord(c, 4, 0xFFFFFFF0);
       return c;
     },
     0, false, container::kNoMemory, false, 0, nullptr},
    {"InvalidBlockType",
     [] {
       Bytes c = MakeContainer(SampleData());
       // The stream starts at byte 12 with a two-byte zlib header, so byte 14 is the first of the
       // deflate data.
       c[14] = 0x07;  // final block of the reserved type 3
       return c;
     },
     0, false, Z_DATA_ERROR, true, 1, nullptr},
    {"WrongAdler32",
     [] {
       Bytes c = MakeContainer(SampleData());
       // The checksum is the last thing in a zlib stream, so by the time it fails all the data has
       // been produced; the case expects to find it in the buffer.
       c.back() ^= 0x01;
       return c;
     },
     0, false, Z_DATA_ERROR, true, 1, [] { return SampleData(); }},
    {"WrongZlibHeader",
     [] {
       Bytes c = MakeContainer(SampleData());
       // The two header bytes, read as one big-endian number, must be a multiple of 31. Flipping
       // the lowest bit changes it by one: 0x789C is 31 * 996, 0x789D is not a multiple.
       c[13] ^= 0x01;  // header check bits
       return c;
     },
     0, false, Z_DATA_ERROR, true, 1, nullptr},
    {"StreamThatStopsShort",
     [] {
       Bytes c = MakeContainer(SampleData());
       c.resize(c.size() - 10);
       return WithCompressedSize(c);
     },
     0, false, Z_BUF_ERROR, true, 2, nullptr},
    {"LongerStreamIsCutAtTheHeadersSize",
     [] {
       Bytes c = MakeContainer(SampleData());
       // The stream still holds 1000 bytes. The header's size limits the output, and stopping
       // there counts as success.
       SetWord(c, 4, 500);
       return c;
     },
     0, false, 0, true, 2,
     [] {
       Bytes data = SampleData();
       data.resize(500);
       return data;
     }},
    {"StreamThatEndsBeforeTheHeadersSize",
     [] {
       Bytes c = MakeContainer(SampleData());
       // One byte more than the stream yields: the call fails, yet the 1000 decoded bytes are in
       // the buffer.
       SetWord(c, 4, 1001);
       return c;
     },
     0, false, Z_DATA_ERROR, true, 1, [] { return SampleData(); }},
    {"BytesAfterTheStreamEnd",
     [] {
       Bytes c = MakeContainer(SampleData());
       // The five extra bytes are counted in the compressed size, so the length check passes and
       // the decoder has to ignore them after the stream's end.
       c.insert(c.end(), 5, 0xAA);
       return WithCompressedSize(c);
     },
     0, false, 0, true, 1, [] { return SampleData(); }},
    {"StreamAskingForAPresetDictionary", [] { return MakeDictionaryContainer(SampleData(), SampleData(64)); }, 0, false,
     Z_DATA_ERROR, true, 1, nullptr},
};

// googletest finds this by argument-dependent lookup and shows the case name in failures instead
// of the struct's raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.name; }

class MemoryDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(MemoryDecodeTest, ResultBufferAndNotifications) {
  const DecodeCase& c = GetParam();
  const Bytes container = c.container();
  // The change of -1 wraps in the unsigned sum and comes out as size - 1.
  const DWORD length = c.zeroLength ? 0 : static_cast<DWORD>(container.size() + c.lengthChange);
  uint32_t headerSize = 0;
  if (container.size() >= 8) std::memcpy(&headerSize, container.data() + 4, 4);

  NotificationWindow window;
  // The result and the buffer must not depend on the window; only the message count does, and it
  // is 0 for a null window.
  for (HWND target : {window.Handle(), HWND{nullptr}}) {
    SCOPED_TRACE(target != nullptr ? "with a window" : "without a window");
    window.Reset();
    void* decoded = kUntouched;
    DWORD size = kUntouchedSize;
    EXPECT_EQ(XPKD_MemoryDecode(container.data(), length, &decoded, &size, target, NotificationWindow::kMessage),
              c.expected);
    EXPECT_EQ(window.Count(), target != nullptr ? c.notifications : 0);
    EXPECT_EQ(window.Unexpected(), 0);
    if (!c.handedBack) {
      EXPECT_EQ(decoded, kUntouched);
      EXPECT_EQ(size, kUntouchedSize);
      continue;
    }
    // These two stop the test before the sentinel or null could reach HeapSize and XPKD_Free.
    ASSERT_NE(decoded, kUntouched);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(size, headerSize) << "the size handed back is the header's";
    EXPECT_EQ(::HeapSize(::GetProcessHeap(), 0, decoded), SIZE_T{headerSize}) << "a process-heap block of that size";
    if (c.decoded) {
      const Bytes expected = c.decoded();
      ASSERT_LE(expected.size(), size);
      EXPECT_EQ(std::memcmp(decoded, expected.data(), expected.size()), 0);
    }
    EXPECT_EQ(XPKD_Free(decoded), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MemoryDecodeTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MemoryDecodeArgumentsTest, AMissingPointerIsRefusedBeforeAnythingElse) {
  const Bytes container = MakeContainer(SampleData());
  const auto length = static_cast<DWORD>(container.size());
  void* decoded = kUntouched;
  DWORD size = kUntouchedSize;
  EXPECT_EQ(XPKD_MemoryDecode(nullptr, length, &decoded, &size, nullptr, 0), container::kBadArgument);
  EXPECT_EQ(XPKD_MemoryDecode(container.data(), length, nullptr, &size, nullptr, 0), container::kBadArgument);
  EXPECT_EQ(XPKD_MemoryDecode(container.data(), length, &decoded, nullptr, nullptr, 0), container::kBadArgument);
  EXPECT_EQ(decoded, kUntouched);
  EXPECT_EQ(size, kUntouchedSize);
}

TEST(FreeTest, NullIsAccepted) { EXPECT_EQ(XPKD_Free(nullptr), 0); }

class RoundTripTest : public ::testing::TestWithParam<size_t> {};

TEST_P(RoundTripTest, RandomDataDecodesByteIdentical) {
  // The parameter is both the size and the seed, so each size gets its own repeatable data.
  const Bytes data = RandomBytes(GetParam(), static_cast<uint32_t>(GetParam()));
  const Bytes container = MakeContainer(data);
  void* decoded = nullptr;
  DWORD size = 0;
  ASSERT_EQ(XPKD_MemoryDecode(container.data(), static_cast<DWORD>(container.size()), &decoded, &size, nullptr, 0), 0);
  ASSERT_EQ(size, data.size());
  // The empty case skips memcmp, because the data pointer of an empty vector may be null.
  EXPECT_TRUE(data.empty() || std::memcmp(decoded, data.data(), data.size()) == 0);
  EXPECT_EQ(XPKD_Free(decoded), 0);
}

// 8195, 8196 and 8197 lie on either side of one full output step; the last size needs hundreds of
// steps.
INSTANTIATE_TEST_SUITE_P(Sizes, RoundTripTest, ::testing::Values(0, 1, 8195, 8196, 8197, 3 * 1024 * 1024 + 7));

void DecodeWithWindow(const Bytes& container, HWND window, int* result = nullptr) {
  void* decoded = nullptr;
  DWORD size = 0;
  const int code = XPKD_MemoryDecode(container.data(), static_cast<DWORD>(container.size()), &decoded, &size, window,
                                     NotificationWindow::kMessage);
  // Frees even after a failure: the pointer is then either a buffer handed back or still null,
  // which XPKD_Free accepts.
  XPKD_Free(decoded);
  if (result != nullptr) *result = code;
}

TEST(NotificationTest, CompressibleDataGetsOneNotificationPer8196OutputBytes) {
  // Zeros inflate far faster than input runs out, so every step fills its 8196 output bytes; a
  // step of 8192 would need more steps than this over 3000 of them.
  constexpr size_t kSteps = 3000;
  NotificationWindow window;
  int result = -1;
  // The extra byte leaves work for a last step, which has no message besides the final one: 3001
  // in all. With steps of 8192 the same 24,588,001 bytes would take 3001 full steps and a last
  // one, giving 3002.
  DecodeWithWindow(MakeContainer(Bytes(8196 * kSteps + 1, 0), 9), window.Handle(), &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(window.Count(), static_cast<int>(kSteps) + 1) << kSteps << " full steps, a last one that ends the stream, "
                                                          << "and the final notification";
}

TEST(NotificationTest, IncompressibleDataStepsAreBoundedByInputAndOutput) {
  const Bytes data = RandomBytes(1024 * 1024, 99);
  const Bytes container = MakeContainer(data);
  const size_t compressed = container.size() - container::kHeaderSize;
  NotificationWindow window;
  DecodeWithWindow(container, window.Handle());
  // Rounds up to whole steps: 1,048,576 bytes need 128, since 127 * 8196 is only 1,040,892.
  const auto steps = [](size_t bytes) { return static_cast<int>((bytes + 8195) / 8196); };
  EXPECT_GE(window.Count(), steps(data.size())) << "no step produces more than 8196 bytes";
  EXPECT_GE(window.Count(), steps(compressed)) << "no step consumes more than 8196 bytes";
  EXPECT_LE(window.Count(), steps(data.size()) + steps(compressed) + 1) << "every step exhausts input or output";
}

TEST(NotificationTest, ADecoderOnAnotherThreadWaitsForEachNotification) {
  NotificationWindow window;
  const Bytes container = MakeContainer(Bytes(8196 * 10 + 1, 0), 9);
  int result = -1;
  std::atomic<int> seenWhenDone{-1};
  // The window belongs to the test's thread, so each message the decoder sends from here blocks
  // until that thread handles messages. The loop below does so.
  std::thread decoder([&] {
    DecodeWithWindow(container, window.Handle(), &result);
    seenWhenDone = window.Count();  // SendMessageA returns only after the window has handled it
  });
  const DWORD start = ::GetTickCount();
  // The unsigned difference stays right when the tick count wraps. The 10 ms wait lets the loop
  // look at seenWhenDone again even when no message arrives.
  while (seenWhenDone < 0 && ::GetTickCount() - start < 20000) {
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    MSG message;
    while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&message);
  }
  // The join must come before result is read, as result is a plain int written by the other
  // thread.
  decoder.join();
  EXPECT_EQ(result, 0);
  // Ten full steps and the final message.
  EXPECT_EQ(seenWhenDone, 11);
}

TEST(ConcurrencyTest, SeveralThreadsDecodeAtOnce) {
  constexpr int kThreads = 4;
  std::vector<Bytes> data;
  std::vector<Bytes> containers;
  for (int i = 0; i < kThreads; ++i) {
    // Each thread gets its own size and seed, so state shared between decodes would show up as a
    // wrong size or wrong bytes.
    data.push_back(RandomBytes(256 * 1024 + i, 7 + i));
    containers.push_back(MakeContainer(data.back()));
  }
  // Sized before the threads start; each thread then writes only its own element, so no lock is
  // needed.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        void* decoded = nullptr;
        DWORD size = 0;
        const int code = XPKD_MemoryDecode(containers[t].data(), static_cast<DWORD>(containers[t].size()), &decoded,
                                           &size, nullptr, 0);
        // The order matters: the bytes are compared only once the code and size are right, so
        // memcmp stays within both buffers.
        if (code != 0 || size != data[t].size() || std::memcmp(decoded, data[t].data(), size) != 0) ++failures[t];
        XPKD_Free(decoded);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
}

}  // namespace
