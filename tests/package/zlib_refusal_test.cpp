// Streams that libdeflate's one-pass inflate accepts and zlib refuses: the four decode functions
// refuse each with zlib's code, with a window (zlib's stepped inflate) and without one (where
// the one-pass inflate runs first).
#include <gtest/gtest.h>

#include <windows.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "package/container_format.h"
#include "package/xpkd.h"
#include "tests/package/notification_window.h"
#include "tests/support/lax_streams.h"
#include "tests/support/temp_folder.h"

namespace {

Bytes ContainerOf(const LaxStream& lax) {
  Bytes container(container::kHeaderSize);
  const container::Header header = {container::kMagic, static_cast<uint32_t>(lax.libdeflateOutput.size()),
                                    static_cast<uint32_t>(lax.stream.size())};
  std::memcpy(container.data(), &header, sizeof header);
  container.insert(container.end(), lax.stream.begin(), lax.stream.end());
  return container;
}

class ZlibRefusalTest : public ::testing::TestWithParam<LaxStream> {
 protected:
  TempFolder m_folder;
};

TEST_P(ZlibRefusalTest, LibdeflateAcceptsTheStreamAndZlibRefusesIt) {
  const LaxStream& lax = GetParam();
  Bytes output(lax.libdeflateOutput.size());
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  ASSERT_NE(decompressor, nullptr);
  const libdeflate_result result = libdeflate_zlib_decompress(decompressor, lax.stream.data(), lax.stream.size(),
                                                              output.data(), output.size(), nullptr);
  libdeflate_free_decompressor(decompressor);
  ASSERT_EQ(result, LIBDEFLATE_SUCCESS);
  EXPECT_EQ(output, lax.libdeflateOutput);

  uLongf size = static_cast<uLongf>(output.size());
  EXPECT_EQ(uncompress(output.data(), &size, lax.stream.data(), static_cast<uLong>(lax.stream.size())), Z_DATA_ERROR);
}

TEST_P(ZlibRefusalTest, MemoryDecodeRefusesItWithAndWithoutAWindow) {
  const Bytes container = ContainerOf(GetParam());
  NotificationWindow window;
  for (HWND progress : {static_cast<HWND>(nullptr), window.Handle()}) {
    void* decoded = nullptr;
    DWORD size = 0;
    EXPECT_EQ(XPKD_MemoryDecode(container.data(), static_cast<DWORD>(container.size()), &decoded, &size, progress,
                                NotificationWindow::kMessage),
              Z_DATA_ERROR)
        << (progress == nullptr ? "without a window" : "with a window");
    EXPECT_EQ(size, GetParam().libdeflateOutput.size());
    EXPECT_EQ(XPKD_Free(decoded), 0);
  }
}

TEST_P(ZlibRefusalTest, DecodeAndFileDecodeRefuseItAndLeaveNoDestination) {
  const std::string source = m_folder / "lax.mwc";
  const std::string destination = m_folder / "decoded.bin";
  ASSERT_TRUE(WriteFileBytes(source, ContainerOf(GetParam())));
  void* decoded = nullptr;
  DWORD size = 0;
  EXPECT_EQ(XPKD_Decode(source.c_str(), &decoded, &size, nullptr, 0), Z_DATA_ERROR);
  EXPECT_EQ(XPKD_Free(decoded), 0);
  EXPECT_EQ(XPKD_FileDecode(source.c_str(), destination.c_str(), nullptr, 0), Z_DATA_ERROR);
  EXPECT_EQ(::GetFileAttributesA(destination.c_str()), INVALID_FILE_ATTRIBUTES);
}

INSTANTIATE_TEST_SUITE_P(Streams, ZlibRefusalTest, ::testing::ValuesIn(LaxStreams()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
