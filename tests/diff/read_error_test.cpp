// A read error of the old file's drive while the patch copies out of a view of it. Wine raises no
// in-page error for a file it reads, so the test makes one: every view of the old file is mapped
// with one page made unreadable, and the access violation there is turned into the in-page error
// that a failing drive raises at that instruction, before the updater's handler sees it. What the
// test shows is the updater's handling of that error, not that the system raises it.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "common/error_codes.h"
#include "diff/patcher.h"
#include "tests/script/import_patch.h"
#include "tests/support/diff_builder.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr DWORD kPage = 4096;
constexpr DWORD kFaultOffset = 65000;  // in the old file, inside the copy below

using MapViewFunction = LPVOID(WINAPI*)(HANDLE, DWORD, DWORD, DWORD, SIZE_T);
MapViewFunction g_mapView = nullptr;
BYTE* g_unreadable = nullptr;  // the page of the last view made unreadable
int g_inPageErrors = 0;

LPVOID WINAPI MapWithAnUnreadablePage(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T size) {
  auto* view = static_cast<BYTE*>(g_mapView(mapping, access, offsetHigh, offsetLow, size));
  if (view != nullptr && offsetHigh == 0 && offsetLow == 0 && size > kFaultOffset) {
    g_unreadable = view + (kFaultOffset & ~(kPage - 1));
    DWORD previous = 0;
    ::VirtualProtect(g_unreadable, kPage, PAGE_NOACCESS, &previous);
  }
  return view;
}

LONG CALLBACK AsAFailingDrive(EXCEPTION_POINTERS* exception) {
  EXCEPTION_RECORD* record = exception->ExceptionRecord;
  const auto address = reinterpret_cast<BYTE*>(record->ExceptionInformation[1]);
  if (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && g_unreadable != nullptr && address >= g_unreadable &&
      address < g_unreadable + kPage) {
    record->ExceptionCode = EXCEPTION_IN_PAGE_ERROR;
    record->ExceptionInformation[2] = static_cast<ULONG_PTR>(0xC000009C);  // STATUS_DEVICE_DATA_ERROR
    ++g_inPageErrors;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

TEST(ReadErrorTest, AnInPageErrorInACopyFromTheOldFileEndsThePatchWith404AndLeavesTheTarget) {
  TempFolder folder;
  const std::string game = folder / "game\\";
  const std::string work = folder / "work\\";
  ASSERT_TRUE(::CreateDirectoryA(game.c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryA(work.c_str(), nullptr));
  CRunContext run;
  run.m_workFolder = work;
  const std::string target = game + "game.dat";
  const ByteVector old = PatternBytes(200000, 3);
  ASSERT_TRUE(WriteFileBytes(target, old));
  ByteVector newForm(old.begin() + 60000, old.begin() + 70000);
  DiffBuilder builder("game.dat", old, newForm);
  builder.Copy(60000, 10000).End();
  const std::string difference = work + "orbatmp.dat";
  ASSERT_TRUE(builder.Write(difference));

  ImportPatch patch("KERNEL32.dll", "MapViewOfFile", reinterpret_cast<void*>(&MapWithAnUnreadablePage));
  ASSERT_TRUE(patch.IsActive());
  g_mapView = patch.Original<MapViewFunction>();
  PVOID translator = ::AddVectoredExceptionHandler(1, AsAFailingDrive);
  ASSERT_NE(translator, nullptr);
  const int result = ApplyDifference(target.c_str(), difference.c_str(), run, nullptr, 0);
  ::RemoveVectoredExceptionHandler(translator);

  EXPECT_GE(g_inPageErrors, 1) << "the copy never met the unreadable page";
  EXPECT_EQ(result, code::kDiffWrite);
  EXPECT_EQ(ReadFileBytes(target), old);
  EXPECT_FALSE(FileExists(work + "orbatmp.bin")) << "temporary result file left";
}

}  // namespace
