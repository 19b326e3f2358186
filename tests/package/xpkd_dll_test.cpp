// A program without any of the updater's code: it finds the decoder only in xpkd.dll.
#include <gtest/gtest.h>

#include <windows.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "package/container_format.h"
#include "tests/package/notification_window.h"
#include "tests/support/package_builder.h"
#include "tests/support/temp_folder.h"

namespace {

using MemoryDecodeFunction = int(WINAPI*)(const void*, DWORD, void**, DWORD*, HWND, UINT);
using DecodeFunction = int(WINAPI*)(LPCSTR, void**, DWORD*, HWND, UINT);
using FileDecodeFunction = int(WINAPI*)(LPCSTR, LPCSTR, HWND, UINT);
using FreeFunction = int(WINAPI*)(void*);

// Each test loads the DLL anew and calls it through these pointers. The number after @ in an
// export's name is the size of its stdcall arguments in bytes, so it must agree with the function
// type: six arguments of 4 bytes make the 24 of _XPKD_MemoryDecode.
class XpkdDllTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_module = ::LoadLibraryA("xpkd.dll");
    ASSERT_NE(m_module, nullptr) << "error " << ::GetLastError();
    m_memoryDecode = Resolve<MemoryDecodeFunction>("_XPKD_MemoryDecode@24", 4);
    m_decode = Resolve<DecodeFunction>("_XPKD_Decode@20", 1);
    m_fileDecode = Resolve<FileDecodeFunction>("_XPKD_FileDecode@16", 2);
    m_free = Resolve<FreeFunction>("_XPKD_Free@4", 3);
    ASSERT_TRUE(m_memoryDecode && m_decode && m_fileDecode && m_free);
  }
  void TearDown() override {
    // TearDown also runs when an assertion in SetUp has failed, and the module can then be null.
    if (m_module != nullptr) ::FreeLibrary(m_module);
  }

  // By name and by ordinal, the same function, inside the DLL's image.
  template <typename Function>
  Function Resolve(const char* name, WORD ordinal) {
    FARPROC byName = ::GetProcAddress(m_module, name);
    FARPROC byOrdinal = ::GetProcAddress(m_module, MAKEINTRESOURCEA(ordinal));
    // The owner differs from m_module if the export is forwarded to another DLL. The lookup adds
    // no reference, so one FreeLibrary still balances the load.
    HMODULE owner = nullptr;
    ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCSTR>(byName), &owner);
    EXPECT_NE(byName, nullptr) << name;
    EXPECT_EQ(byName, byOrdinal) << name;
    EXPECT_EQ(owner, m_module) << name;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(byName));
  }

  HMODULE m_module = nullptr;
  MemoryDecodeFunction m_memoryDecode = nullptr;
  DecodeFunction m_decode = nullptr;
  FileDecodeFunction m_fileDecode = nullptr;
  FreeFunction m_free = nullptr;
  TempFolder m_folder;
};

// LoadLibraryA got a bare file name, so the search order chose the DLL; this makes sure that the
// other tests work on the right one.
TEST_F(XpkdDllTest, TheDllIsTheOneBesideThisProgram) {
  char path[MAX_PATH] = {};
  ::GetModuleFileNameA(m_module, path, MAX_PATH);
  const std::string self = OwnExecutable();
  EXPECT_EQ(std::string(path), self.substr(0, self.find_last_of('\\') + 1) + "xpkd.dll");
  // Only the decorated name is exported.
  EXPECT_EQ(::GetProcAddress(m_module, "XPKD_MemoryDecode"), nullptr);
}

TEST_F(XpkdDllTest, MemoryDecodeHandsOutAProcessHeapBufferThatFreeReleases) {
  // 32785 bytes: four runs of 8196 and one byte over. Five notifications are expected below, so
  // the last, partial run counts as well.
  const Bytes data = Bytes(8196 * 4 + 1, 0);
  const Bytes container = MakeContainer(data, 9);
  NotificationWindow window;
  void* decoded = nullptr;
  DWORD size = 0;
  ASSERT_EQ(m_memoryDecode(container.data(), static_cast<DWORD>(container.size()), &decoded, &size, window.Handle(),
                           NotificationWindow::kMessage),
            0);
  EXPECT_EQ(window.Count(), 5);
  ASSERT_EQ(size, data.size());
  EXPECT_EQ(std::memcmp(decoded, data.data(), size), 0);
  // HeapSize takes a block of the heap it is given, so this checks both where the buffer was
  // allocated and that its size is exact.
  EXPECT_EQ(::HeapSize(::GetProcessHeap(), 0, decoded), SIZE_T{size});
  EXPECT_EQ(m_free(decoded), 0);
  // Releasing null counts as success.
  EXPECT_EQ(m_free(nullptr), 0);
}

TEST_F(XpkdDllTest, DecodeReadsAContainerFile) {
  const Bytes data = RandomBytes(100000, 8);
  ASSERT_TRUE(WriteFileBytes(m_folder / "c.mwc", MakeContainer(data)));
  void* decoded = nullptr;
  DWORD size = 0;
  ASSERT_EQ(m_decode((m_folder / "c.mwc").c_str(), &decoded, &size, nullptr, 0), 0);
  ASSERT_EQ(size, data.size());
  EXPECT_EQ(std::memcmp(decoded, data.data(), size), 0);
  EXPECT_EQ(m_free(decoded), 0);
  EXPECT_EQ(m_decode((m_folder / "missing.mwc").c_str(), &decoded, &size, nullptr, 0), container::kSourceFile);
}

TEST_F(XpkdDllTest, FileDecodeWritesTheDestinationAndRemovesItOnFailure) {
  const Bytes data = RandomBytes(50000, 9);
  ASSERT_TRUE(WriteFileBytes(m_folder / "c.mwc", MakeContainer(data)));
  ASSERT_EQ(m_fileDecode((m_folder / "c.mwc").c_str(), (m_folder / "d.bin").c_str(), nullptr, 0), 0);
  EXPECT_EQ(ReadFileBytes(m_folder / "d.bin"), data);
  // The text begins with MWC and 0x1A, and the code expected is kBadArgument, not kBadMagic: the
  // refusal comes from what follows these four bytes.
  ASSERT_TRUE(WriteFileText(m_folder / "bad.mwc", "MWC\x1a but nothing right after it"));
  EXPECT_EQ(m_fileDecode((m_folder / "bad.mwc").c_str(), (m_folder / "d.bin").c_str(), nullptr, 0),
            container::kBadArgument);
  // The first decode created d.bin, so the failed one must have removed a file that was there
  // before it.
  EXPECT_FALSE(FileExists(m_folder / "d.bin"));
}

TEST_F(XpkdDllTest, CodesAreTheSameAsInTheUpdater) {
  // This variable does not hide the namespace in container::kBadArgument, because a name before ::
  // is looked up without regard to variables.
  Bytes container = MakeContainer(RandomBytes(1000, 1));
  void* decoded = nullptr;
  DWORD size = 0;
  const auto length = static_cast<DWORD>(container.size());
  EXPECT_EQ(m_memoryDecode(container.data(), 0, &decoded, &size, nullptr, 0), container::kBadArgument);
  // One byte short of the whole container is refused as an argument, before any question of
  // damaged data.
  EXPECT_EQ(m_memoryDecode(container.data(), length - 1, &decoded, &size, nullptr, 0), container::kBadArgument);
  container[14] = 0x07;  // final block of the reserved type 3
  // A zlib error reaches the caller as zlib's own code.
  EXPECT_EQ(m_memoryDecode(container.data(), length, &decoded, &size, nullptr, 0), Z_DATA_ERROR);
  // Whatever a failed decode left in the pointer must be acceptable to Free.
  EXPECT_EQ(m_free(decoded), 0);
  container[0] = 'X';
  // Both the magic and the length are wrong here. The length alone gave kBadArgument above, so
  // kBadMagic shows that the magic is judged first.
  EXPECT_EQ(m_memoryDecode(container.data(), length - 1, &decoded, &size, nullptr, 0), container::kBadMagic);
}

}  // namespace
