// This program links the updater's objects with the updater's own xpkd.def, so that inside it the
// exports resolve as they do inside updater.exe; the export tables of the built updater.exe and
// xpkd.dll themselves are read from their files.
#include <gtest/gtest.h>

#include <windows.h>

#include <cctype>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "package/xpkd.h"
#include "tests/package/pe_exports.h"
#include "tests/support/package_builder.h"
#include "tests/support/temp_folder.h"

namespace {

// The number after @ is the size of the stdcall arguments in bytes: six 4-byte arguments make 24
// for XPKD_MemoryDecode. The order matters twice: the table test compares the list as a whole, and
// the lookup test pairs it by index with its own list of functions.
const std::vector<std::pair<std::string, DWORD>> kExpectedNames = {
    {"_XPKD_Decode@20", 1}, {"_XPKD_FileDecode@16", 2}, {"_XPKD_Free@4", 3}, {"_XPKD_MemoryDecode@24", 4}};

using MemoryDecodeFunction = int(WINAPI*)(const void*, DWORD, void**, DWORD*, HWND, UINT);
using DecodeFunction = int(WINAPI*)(LPCSTR, void**, DWORD*, HWND, UINT);
using FileDecodeFunction = int(WINAPI*)(LPCSTR, LPCSTR, HWND, UINT);
using FreeFunction = int(WINAPI*)(void*);

// Function must match the export's signature and WINAPI convention exactly. Under stdcall the
// callee removes the arguments, so a wrong type would unbalance the stack.
template <typename Function>
Function As(FARPROC address) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

// Keeps the folder with its trailing backslash. Without any backslash, npos + 1 wraps to 0 and the
// bare name is returned.
std::string BesideThisProgram(const std::string& name) {
  const std::string self = OwnExecutable();
  return self.substr(0, self.find_last_of('\\') + 1) + name;
}

class ExportTableTest : public ::testing::TestWithParam<const char*> {};

// "this program" is a marker, not a file name. The function count is checked apart from the names
// because an export by ordinal alone would not appear among them.
TEST_P(ExportTableTest, ExactlyTheFourDecoratedNamesAtTheirOrdinals) {
  const std::string path = std::string(GetParam()) == "this program" ? OwnExecutable() : BesideThisProgram(GetParam());
  const ExportTable table = ReadExportTable(path);
  ASSERT_TRUE(table.valid) << path;
  EXPECT_EQ(table.ordinalBase, 1u);
  EXPECT_EQ(table.functionCount, 4u);
  EXPECT_EQ(table.names, kExpectedNames);
}

INSTANTIATE_TEST_SUITE_P(Files, ExportTableTest, ::testing::Values("updater.exe", "xpkd.dll", "this program"),
                         [](const auto& info) {
                           std::string name = info.param;
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "updater.exe" becomes "updater_exe". The cast matters
                           // because isalnum is undefined for negative char values.
                           for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

TEST(OwnProcessExportsTest, EachResolvesByNameAndByOrdinalToTheDecoder) {
  HMODULE self = ::GetModuleHandleA(nullptr);
  const std::vector<void*> functions = {reinterpret_cast<void*>(&XPKD_Decode),
                                        reinterpret_cast<void*>(&XPKD_FileDecode), reinterpret_cast<void*>(&XPKD_Free),
                                        reinterpret_cast<void*>(&XPKD_MemoryDecode)};
  for (size_t i = 0; i < kExpectedNames.size(); ++i) {
    const auto& [name, ordinal] = kExpectedNames[i];
    SCOPED_TRACE(name);
    EXPECT_EQ(reinterpret_cast<void*>(::GetProcAddress(self, name.c_str())), functions[i]);
    EXPECT_EQ(reinterpret_cast<void*>(::GetProcAddress(self, MAKEINTRESOURCEA(ordinal))), functions[i]);
  }
  for (const char* other : {"XPKD_Decode", "XPKD_Decode@20", "XPKD_MemoryDecode", "_XPKD_Free"}) {
    EXPECT_EQ(::GetProcAddress(self, other), nullptr) << other;
  }
  EXPECT_EQ(::GetProcAddress(self, MAKEINTRESOURCEA(5)), nullptr);
}

// Two functions are fetched by ordinal and two by name, then called through those pointers, so a
// mismatch in signature or convention would show up here as well.
TEST(OwnProcessExportsTest, DecodingThroughTheResolvedExportsWorks) {
  HMODULE self = ::GetModuleHandleA(nullptr);
  auto memoryDecode = As<MemoryDecodeFunction>(::GetProcAddress(self, MAKEINTRESOURCEA(4)));
  auto decode = As<DecodeFunction>(::GetProcAddress(self, "_XPKD_Decode@20"));
  auto fileDecode = As<FileDecodeFunction>(::GetProcAddress(self, MAKEINTRESOURCEA(2)));
  auto release = As<FreeFunction>(::GetProcAddress(self, "_XPKD_Free@4"));
  ASSERT_TRUE(memoryDecode && decode && fileDecode && release);

  const Bytes data = RandomBytes(20000, 4);
  const Bytes container = MakeContainer(data);
  void* decoded = nullptr;
  DWORD size = 0;
  ASSERT_EQ(memoryDecode(container.data(), static_cast<DWORD>(container.size()), &decoded, &size, nullptr, 0), 0);
  EXPECT_EQ(Bytes(static_cast<unsigned char*>(decoded), static_cast<unsigned char*>(decoded) + size), data);
  EXPECT_EQ(release(decoded), 0);

  TempFolder folder;
  ASSERT_TRUE(WriteFileBytes(folder / "c.mwc", container));
  // Reuses decoded and size, which is fine only because the first buffer has already been
  // released.
  ASSERT_EQ(decode((folder / "c.mwc").c_str(), &decoded, &size, nullptr, 0), 0);
  EXPECT_EQ(size, data.size());
  EXPECT_EQ(release(decoded), 0);
  ASSERT_EQ(fileDecode((folder / "c.mwc").c_str(), (folder / "d.bin").c_str(), nullptr, 0), 0);
  EXPECT_EQ(ReadFileBytes(folder / "d.bin"), data);
}

}  // namespace
