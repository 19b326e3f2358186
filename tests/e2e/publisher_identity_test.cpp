// The publisher's identity on the standard update, as Windows reads it: the version information
// through GetFileVersionInfo (version_reader.exe, which loads the version functions as the
// updater does) and the icon through the resource functions, against update.toml's values and
// the .ico file beside it. The same executable's full update runs in full_update_test.cpp.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "framework/handles.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wine_paths.h"

namespace {

std::string Standard(const std::string& name) { return UpdatesFolder() + "standard\\" + name; }

// What version_reader.exe reads of path, as "Name=value" lines; empty when it failed.
std::string VersionLines(const std::string& path) {
  TempFolder work;
  const std::string output = work / "versions.txt";
  std::string commandLine = "\"" + HostToWindowsPath(VERSION_READER) + "\" \"" + path + "\" \"" + output + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
    return "";
  }
  CHandle processHandle(process.hProcess);
  CHandle threadHandle(process.hThread);
  DWORD exitCode = 1;
  if (::WaitForSingleObject(processHandle.Get(), 60000) != WAIT_OBJECT_0 ||
      !::GetExitCodeProcess(processHandle.Get(), &exitCode) || exitCode != 0) {
    return "";
  }
  const std::vector<unsigned char> bytes = ReadFileBytes(output);
  return std::string(bytes.begin(), bytes.end());
}

// The 32-pixel image of an .ico file's bytes.
std::vector<unsigned char> IconFileImage(const std::vector<unsigned char>& ico, int size) {
  const int count = ico.size() >= 6 ? ico[4] | (ico[5] << 8) : 0;
  for (int i = 0; i < count; ++i) {
    const unsigned char* entry = ico.data() + 6 + 16 * i;
    const DWORD bytes = entry[8] | (entry[9] << 8) | (entry[10] << 16) | (entry[11] << 24);
    const DWORD offset = entry[12] | (entry[13] << 8) | (entry[14] << 16) | (entry[15] << 24);
    if (entry[0] == size && offset + bytes <= ico.size()) {
      return std::vector<unsigned char>(ico.begin() + offset, ico.begin() + offset + bytes);
    }
  }
  return {};
}

BOOL CALLBACK FirstGroup(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR found) {
  *reinterpret_cast<HRSRC*>(found) = ::FindResourceA(module, name, type);
  return FALSE;
}

TEST(PublisherIdentityTest, GetFileVersionInfoReadsTheGamesVersionInformation) {
  const std::string lines = VersionLines(Standard("update.exe"));
  for (const char* expected : {"Fixed.FileVersion=1.2.0.7\n", "Fixed.ProductVersion=1.2.0.0\n", "ProductName=Tarvo\n",
                               "FileDescription=Tarvo Update 1.2\n", "CompanyName=Tarvo Games\n",
                               "ProductVersion=1.2\n", "FileVersion=1.2.0.7\n"}) {
    EXPECT_NE(lines.find(expected), std::string::npos) << expected << "in:\n" << lines;
  }
}

TEST(PublisherIdentityTest, TheExecutablesIconIsTheGamesIcon) {
  HMODULE image = ::LoadLibraryExA(Standard("update.exe").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(image, nullptr);
  // The first icon group, as Explorer takes it, and in it the image that fits 32 pixels.
  HRSRC group = nullptr;
  ::EnumResourceNamesA(image, MAKEINTRESOURCEA(14), FirstGroup, reinterpret_cast<LONG_PTR>(&group));
  ASSERT_NE(group, nullptr);
  auto* directory = static_cast<BYTE*>(::LockResource(::LoadResource(image, group)));
  const int id = ::LookupIconIdFromDirectoryEx(directory, TRUE, 32, 32, LR_DEFAULTCOLOR);
  ASSERT_NE(id, 0);
  HRSRC icon = ::FindResourceA(image, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(3));
  ASSERT_NE(icon, nullptr);
  const auto* bytes = static_cast<const unsigned char*>(::LockResource(::LoadResource(image, icon)));
  const std::vector<unsigned char> shipped(bytes, bytes + ::SizeofResource(image, icon));
  HICON handle = ::CreateIconFromResourceEx(const_cast<unsigned char*>(bytes), ::SizeofResource(image, icon), TRUE,
                                            0x00030000, 32, 32, LR_DEFAULTCOLOR);
  EXPECT_NE(handle, nullptr) << "the system cannot make an icon of it";
  if (handle != nullptr) ::DestroyIcon(handle);
  ::FreeLibrary(image);
  EXPECT_EQ(shipped, IconFileImage(ReadFileBytes(Standard("game.ico")), 32));
}

}  // namespace
