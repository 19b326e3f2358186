#include <gtest/gtest.h>

#include <windows.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "package/container_format.h"
#include "package/xpkd.h"
#include "tests/package/notification_window.h"
#include "tests/package/resource_census.h"
#include "tests/support/package_builder.h"
#include "tests/support/temp_folder.h"

namespace {

void* const kUntouched = reinterpret_cast<void*>(0x5EED);
constexpr DWORD kUntouchedSize = 0xDEADBEEF;

const std::set<int> kDocumentedCodes = {
    0,           container::kNoMemory, container::kBadMagic, container::kBadArgument, Z_STREAM_ERROR, Z_DATA_ERROR,
    Z_MEM_ERROR, Z_BUF_ERROR};

// A 32-bit xorshift generator. The seed must not be zero, because shifts and XORs of zero give
// zero forever.
class Random {
 public:
  explicit Random(uint32_t seed) : m_state(seed) {}
  uint32_t Next() {
    m_state ^= m_state << 13;
    m_state ^= m_state >> 17;
    m_state ^= m_state << 5;
    return m_state;
  }
  // A bound of 0 gives 0 instead of dividing by zero, and does not advance the state.
  uint32_t Below(uint32_t bound) { return bound == 0 ? 0 : Next() % bound; }

 private:
  uint32_t m_state;
};

std::vector<Bytes> BaseContainers() {
  Bytes text(6000);
  for (size_t i = 0; i < text.size(); ++i) text[i] = "the quick brown fox "[i % 20];
  return {MakeContainer(text, 6),
          MakeContainer(RandomBytes(3000, 1), 0),
          MakeContainer(RandomBytes(2500, 2), 9),
          MakeContainer(Bytes(60000, 0), 9),
          MakeContainer({}, 6),
          MakeContainer(RandomBytes(9000, 3), 1)};
}

// Does nothing when the four bytes would not fit, so a shortened container is never written past
// its end.
void PutWord(Bytes& bytes, size_t offset, uint32_t value) {
  if (bytes.size() >= offset + 4) std::memcpy(bytes.data() + offset, &value, 4);
}

// One mutation of a valid container: flipped bits, cut lengths, changed size fields.
Bytes Mutate(const Bytes& base, Random& random) {
  Bytes c = base;
  // Relies on the base holding at least a whole header; a shorter one would wrap this unsigned
  // difference to a huge value.
  const size_t streamSize = c.size() - container::kHeaderSize;
  switch (random.Below(6)) {
    case 0:  // bits flipped anywhere, the header included
      // One to eight flips. Two may hit the same bit and cancel out, so a mutated container can
      // still be valid and decode with 0.
      for (uint32_t n = 1 + random.Below(8); n > 0; --n) c[random.Below(c.size())] ^= 1 << random.Below(8);
      break;
    case 1:  // cut, header left as it was
      // The new length is at least one byte shorter and may be zero or end inside the header.
      c.resize(random.Below(c.size()));
      break;
    case 2:  // stream cut, compressed size following it
      // Keeps the whole header and from none to all of the stream. Since the size field is then
      // adjusted, the length check passes and inflate meets the early end itself.
      c.resize(container::kHeaderSize + random.Below(streamSize + 1));
      PutWord(c, 8, static_cast<uint32_t>(c.size() - container::kHeaderSize));
      break;
    case 3: {  // uncompressed size changed: near the truth, or anything at all
      uint32_t size = 0;
      std::memcpy(&size, c.data() + 4, 4);
      // The near choice runs from 0 to 2 * size + 1, so a true size of 3000 gives 0 to 6001, both
      // too small and too large.
      PutWord(c, 4, random.Below(2) ? random.Below(2 * size + 2) : random.Next());
      break;
    }
    case 4:  // compressed size changed
      // The near choice is off by -2 to +2; a draw of 2 leaves the field correct.
      PutWord(c, 8, random.Below(2) ? static_cast<uint32_t>(streamSize + random.Below(5) - 2) : random.Next());
      break;
    default:  // stream bytes overwritten
      for (uint32_t n = 1 + random.Below(4); n > 0 && streamSize > 0; --n) {
        c[container::kHeaderSize + random.Below(streamSize)] = static_cast<unsigned char>(random.Next());
      }
      break;
  }
  return c;
}

// Memory whose end is followed by a page that faults on any access, so that a decoder reading
// past the container's end crashes instead of going unnoticed.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t capacity) {
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    m_usable = (capacity + info.dwPageSize - 1) / info.dwPageSize * info.dwPageSize;
    m_base =
        static_cast<unsigned char*>(::VirtualAlloc(nullptr, m_usable + info.dwPageSize, MEM_RESERVE, PAGE_NOACCESS));
    ::VirtualAlloc(m_base, m_usable, MEM_COMMIT, PAGE_READWRITE);
  }
  ~GuardedBuffer() { ::VirtualFree(m_base, 0, MEM_RELEASE); }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  // Copies bytes so that they end right before the guard page.
  const unsigned char* Place(const Bytes& bytes) {
    // The size must not exceed the constructor's capacity. With 8192 usable bytes, a 3000-byte
    // container starts at offset 5192. An empty one starts on the guard page, so reading even one
    // byte faults. The next call overwrites the bytes.
    unsigned char* start = m_base + m_usable - bytes.size();
    if (!bytes.empty()) std::memcpy(start, bytes.data(), bytes.size());
    return start;
  }

 private:
  unsigned char* m_base;
  size_t m_usable;
};

// Counts kept in fixed storage, so that the loop itself allocates nothing between two censuses.
struct Tally {
  static constexpr int kLowest = -8;
  int byCode[17] = {};  // results kLowest..8
  int undocumented = 0;
  int touchedOnRefusal = 0;
  int wrongBuffer = 0;
  int freeFailed = 0;
  int wrongNotifications = 0;
  int heapInvalid = 0;

  // Shifts negative zlib codes into the array: -8 maps to index 0, Z_DATA_ERROR (-3) to 5 and 8 to
  // 16. Codes outside that range must not get here.
  int Count(int code) const { return byCode[code - kLowest]; }
};

// These results come without an output buffer. Any other documented result, zlib errors included,
// hands one over that must be freed.
bool IsRefusal(int result) {
  return result == container::kNoMemory || result == container::kBadMagic || result == container::kBadArgument;
}

int DecodeOne(const unsigned char* bytes, DWORD length, HWND window, Tally& tally) {
  void* decoded = kUntouched;
  DWORD size = kUntouchedSize;
  const int result = XPKD_MemoryDecode(bytes, length, &decoded, &size, window, NotificationWindow::kMessage);
  // Must precede the tally line below, since an unexpected code could index outside byCode.
  if (kDocumentedCodes.count(result) == 0) {
    ++tally.undocumented;
    return result;
  }
  ++tally.byCode[result - Tally::kLowest];
  if (IsRefusal(result)) {
    if (decoded != kUntouched || size != kUntouchedSize) ++tally.touchedOnRefusal;
    return result;
  }
  uint32_t headerSize = 0;
  std::memcpy(&headerSize, bytes + 4, 4);
  // The pointer tests come first so that HeapSize is not called with the sentinel or null. The
  // block must come from the process heap and have exactly the size the header states.
  if (decoded == kUntouched || decoded == nullptr || size != headerSize ||
      ::HeapSize(::GetProcessHeap(), 0, decoded) != headerSize) {
    ++tally.wrongBuffer;
    return result;
  }
  if (XPKD_Free(decoded) != 0) ++tally.freeFailed;
  return result;
}

TEST(ContainerMutationTest, ThousandsOfMutatedContainersDecodeToDocumentedCodesWithoutLeaks) {
  constexpr int kRounds = 5000;
  const std::vector<Bytes> bases = BaseContainers();
  std::vector<Bytes> mutated;
  Random random(20240607);
  for (int i = 0; i < kRounds; ++i) mutated.push_back(Mutate(bases[i % bases.size()], random));
  size_t largest = 0;
  for (const auto& c : mutated) largest = std::max(largest, c.size());
  GuardedBuffer buffer(largest);
  NotificationWindow window;

  Tally warmUp;
  for (int i = 0; i < 200; ++i)
    DecodeOne(buffer.Place(mutated[i]), static_cast<DWORD>(mutated[i].size()), nullptr, warmUp);
  Tally tally;
  const ResourceCensus before = ResourceCensus::Take();
  for (int i = 0; i < kRounds; ++i) {
    const unsigned char* bytes = buffer.Place(mutated[i]);
    const auto length = static_cast<DWORD>(mutated[i].size());
    if (i % 10 == 0) {
      // A refused container gets no notification; one that reached inflate gets at least the last.
      window.Reset();
      const int result = DecodeOne(bytes, length, window.Handle(), tally);
      if (IsRefusal(result) ? window.Count() != 0 : window.Count() < 1) ++tally.wrongNotifications;
    } else {
      DecodeOne(bytes, length, nullptr, tally);
    }
    if (i % 250 == 0 && !::HeapValidate(::GetProcessHeap(), 0, nullptr)) ++tally.heapInvalid;
  }
  const ResourceCensus after = ResourceCensus::Take();

  EXPECT_EQ(after, before);
  EXPECT_EQ(tally.undocumented, 0);
  EXPECT_EQ(tally.touchedOnRefusal, 0);
  EXPECT_EQ(tally.wrongBuffer, 0);
  EXPECT_EQ(tally.freeFailed, 0);
  EXPECT_EQ(tally.wrongNotifications, 0);
  EXPECT_EQ(tally.heapInvalid, 0);
  std::string summary;
  for (int code : kDocumentedCodes) summary += " " + std::to_string(code) + ":" + std::to_string(tally.Count(code));
  std::printf("results by code:%s\n", summary.c_str());
  EXPECT_GT(tally.Count(0) + tally.Count(Z_DATA_ERROR) + tally.Count(Z_BUF_ERROR), kRounds / 10)
      << "the mutations reach inflate";
}

TEST(ContainerMutationTest, MutatedContainerFilesLeaveNoDestinationOnFailure) {
  TempFolder folder;
  const std::string source = folder / "mutated.mwc";
  const std::string destination = folder / "decoded.bin";
  const std::vector<Bytes> bases = BaseContainers();
  Random random(77);
  int left = 0;
  int missing = 0;
  int wrong = 0;
  // Each call draws a new mutation, so the 20 warm-up rounds and the 400 measured ones do not
  // repeat the same sequence. The stale file shows whether a failure removes an existing
  // destination.
  const auto round = [&](int i) {
    const Bytes c = Mutate(bases[i % bases.size()], random);
    WriteFileBytes(source, c);
    WriteFileText(destination, "stale");
    const int result = XPKD_FileDecode(source.c_str(), destination.c_str(), nullptr, 0);
    if (result != 0 && kDocumentedCodes.count(result) == 0) ++wrong;
    if (result != 0 && FileExists(destination)) ++left;
    if (result == 0 && !FileExists(destination)) ++missing;
  };
  for (int i = 0; i < 20; ++i) round(i);
  // Only handles are compared here, because the rounds themselves allocate for containers and file
  // contents.
  const DWORD handlesBefore = ResourceCensus::Take().handles;
  for (int i = 0; i < 400; ++i) round(i);
  EXPECT_EQ(ResourceCensus::Take().handles, handlesBefore);
  EXPECT_GT(handlesBefore, 0u) << "handles are counted";
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(missing, 0);
}

}  // namespace
