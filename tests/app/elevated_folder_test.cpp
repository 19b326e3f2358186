// The descriptor an elevated run's work folder is made with, as the updater hands it to the
// system: the platform here keeps no descriptor of a folder (platform notes), and reads back the
// user's own SID where the folder has none. The user's SID, which the user's unelevated programs
// carry too, must have no access; nor any group they belong to.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "app/work_folder.h"
#include "tests/script/import_patch.h"
#include "tests/support/temp_folder.h"

namespace {

std::string g_requested;  // the descriptor of the last CreateDirectoryA, in SDDL

using CreateDirectoryFunction = BOOL(WINAPI*)(LPCSTR, LPSECURITY_ATTRIBUTES);
CreateDirectoryFunction g_createDirectory = nullptr;

BOOL WINAPI Watched(LPCSTR path, LPSECURITY_ATTRIBUTES security) {
  g_requested = "default";
  char* text = nullptr;
  if (security != nullptr && security->lpSecurityDescriptor != nullptr &&
      ::ConvertSecurityDescriptorToStringSecurityDescriptorA(security->lpSecurityDescriptor, SDDL_REVISION_1,
                                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                                             &text, nullptr)) {
    g_requested = text;
    ::LocalFree(text);
  }
  return g_createDirectory(path, security);
}

std::string OwnUserSid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return "";
  std::vector<unsigned char> user(256);
  DWORD size = 0;
  const BOOL read = ::GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &size);
  ::CloseHandle(token);
  char* text = nullptr;
  if (!read || !::ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text)) return "";
  const std::string sid = text;
  ::LocalFree(text);
  return sid;
}

TEST(ElevatedFolderTest, TheFolderIsMadeWithADescriptorThatLeavesTheUserOut) {
  TempFolder temporary;
  ImportPatch patch("KERNEL32.dll", "CreateDirectoryA", reinterpret_cast<void*>(&Watched));
  ASSERT_TRUE(patch.IsActive());
  g_createDirectory = patch.Original<CreateDirectoryFunction>();
  CWorkFolder folder;
  ASSERT_TRUE(folder.Create(temporary.Path()));
  folder.Remove(nullptr);

  const std::string user = OwnUserSid();
  ASSERT_FALSE(user.empty());
  // The platform's default user runs elevated (platform notes): the folder gets its own descriptor.
  EXPECT_EQ(g_requested, "O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)");
  EXPECT_EQ(g_requested.find(user), std::string::npos) << user << " in " << g_requested;
  for (const char* group : {";WD)", ";BU)", ";AU)", ";IU)", ";OW)", ";CO)"}) {
    EXPECT_EQ(g_requested.find(group), std::string::npos) << group << " in " << g_requested;
  }
}

}  // namespace
