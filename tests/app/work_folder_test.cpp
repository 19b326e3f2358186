#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <set>
#include <string>
#include <vector>

#include "app/work_folder.h"
#include "framework/handles.h"
#include "tests/support/temp_folder.h"
#include "tests/support/work_folders.h"

namespace {

std::string NameOf(const std::string& folder) {
  const std::string trimmed = folder.substr(0, folder.size() - 1);
  return trimmed.substr(trimmed.rfind('\\') + 1);
}

TEST(WorkFolderTest, EachRunGetsANewFolderWithAnUnforeseeableName) {
  TempFolder temporary;
  std::set<std::string> names;
  std::vector<CWorkFolder> folders(20);
  for (CWorkFolder& work : folders) {
    ASSERT_TRUE(work.Create(temporary.Path()));
    const std::string& folder = work.Path();
    EXPECT_EQ(folder.rfind(temporary.Path(), 0), 0u) << folder;
    EXPECT_EQ(folder.back(), '\\');
    EXPECT_NE(::GetFileAttributesA(folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    names.insert(NameOf(folder));
  }
  EXPECT_EQ(names.size(), 20u);
  EXPECT_EQ(RunWorkFolders(temporary.Path()).size(), 20u) << "orba and 16 hexadecimal digits";
  for (CWorkFolder& work : folders) work.Remove(nullptr);
  EXPECT_EQ(ListTree(temporary.Path()), std::vector<std::string>{});
}

// The temporary folder as given, with or without its backslash; one that went away is made again.
TEST(WorkFolderTest, ATemporaryFolderWithoutBackslashOrMissingIsCompletedOrMade) {
  TempFolder root;
  const std::string missing = root / "gone\\again";
  for (const std::string& temporary : {root.Path().substr(0, root.Path().size() - 1), missing}) {
    SCOPED_TRACE(temporary);
    CWorkFolder work;
    ASSERT_TRUE(work.Create(temporary));
    EXPECT_EQ(work.Path().rfind(temporary + "\\orba", 0), 0u) << work.Path();
    work.Remove(nullptr);
  }
}

// The longest work file name must fit behind the folder within 259 characters: a temporary
// folder too long for that gets no work folder, and nothing is made in it.
TEST(WorkFolderTest, NoWorkFolderWhereItsFilesWouldNotFitAPath) {
  TempFolder root;
  const size_t fits = kMaxWorkFolderLength - 21;  // "orba", 16 digits and a backslash behind it
  for (size_t length : {fits, fits + 1}) {
    SCOPED_TRACE(length);
    std::string temporary = root.Path();
    temporary += std::string(length - temporary.size() - 1, 'w') + "\\";
    ASSERT_EQ(temporary.size(), length);
    CWorkFolder work;
    EXPECT_EQ(work.Create(temporary), length <= fits) << work.Path();
    if (!work.Path().empty()) {
      EXPECT_EQ(work.Path().size(), kMaxWorkFolderLength);
      EXPECT_LE((work.Path() + "orbapatch.dat").size(), 259u);
    }
    work.Remove(nullptr);
  }
  CWorkFolder none;
  EXPECT_FALSE(none.Create(""));
  EXPECT_EQ(none.Path(), "");
}

TEST(WorkFolderTest, RemovalTakesEverythingTheRunLeftAndKeepsOnlyARunningBatch) {
  TempFolder temporary;
  for (const char* keep : {static_cast<const char*>(nullptr), "orbauc.bat"}) {
    SCOPED_TRACE(keep == nullptr ? "no batch" : keep);
    CWorkFolder work;
    ASSERT_TRUE(work.Create(temporary.Path()));
    const std::string folder = work.Path();
    ASSERT_TRUE(::CreateDirectoryA((folder + "parts").c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryA((folder + "parts\\deep").c_str(), nullptr));
    ASSERT_TRUE(WriteFileText(folder + "parts\\deep\\three.dat", "entry"));
    ASSERT_TRUE(WriteFileText(folder + "orbapatch.dat", "script"));
    ASSERT_TRUE(WriteFileText(folder + "orbatmp.bin", "result"));
    ASSERT_TRUE(::SetFileAttributesA((folder + "orbatmp.bin").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(WriteFileText(folder + "orbauc.bat", "batch"));

    work.Remove(keep);
    if (keep == nullptr) {
      EXPECT_EQ(::GetFileAttributesA(folder.c_str()), INVALID_FILE_ATTRIBUTES);
    } else {
      EXPECT_EQ(ListTree(folder), std::vector<std::string>{"orbauc.bat"});
      ::DeleteFileA((folder + "orbauc.bat").c_str());
      ::RemoveDirectoryA(folder.c_str());
    }
  }
  EXPECT_EQ(ListTree(temporary.Path()), std::vector<std::string>{});
}

// While the run holds its folder, nobody can rename it away and put another folder (or a link
// to one) in its place: the removal would then empty that folder.
TEST(WorkFolderTest, TheHeldFolderCannotBeRenamedOrReplaced) {
  TempFolder temporary;
  CWorkFolder work;
  ASSERT_TRUE(work.Create(temporary.Path()));
  const std::string folder = work.Path().substr(0, work.Path().size() - 1);
  ASSERT_TRUE(WriteFileText(work.Path() + "orbapatch.dat", "script"));
  EXPECT_FALSE(::MoveFileA(folder.c_str(), (temporary / "renamed").c_str()));
  EXPECT_FALSE(::RemoveDirectoryA(folder.c_str()));
  EXPECT_EQ(ListTree(temporary.Path()),
            (std::vector<std::string>{NameOf(work.Path()) + "\\", NameOf(work.Path()) + "\\orbapatch.dat"}));
  work.Remove(nullptr);
  EXPECT_EQ(ListTree(temporary.Path()), std::vector<std::string>{});
}

// What killed runs left goes: folders of exactly the work folder's form that nobody holds. A
// folder a running update holds, one whose batch may still be running, and every other name stay.
TEST(WorkFolderTest, StaleFoldersGoAndLiveOnesStay) {
  TempFolder temporary;
  const std::string stale = temporary / "orba0123456789abcdef\\";
  ASSERT_TRUE(::CreateDirectoryA(stale.c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryA((stale + "parts").c_str(), nullptr));
  ASSERT_TRUE(WriteFileText(stale + "parts\\entry.dat", "package data"));
  ASSERT_TRUE(WriteFileText(stale + "orbapatch.dat", "script"));
  ASSERT_TRUE(::SetFileAttributesA((stale + "orbapatch.dat").c_str(), FILE_ATTRIBUTE_READONLY));
  CWorkFolder live;
  ASSERT_TRUE(live.Create(temporary.Path()));
  ASSERT_TRUE(WriteFileText(live.Path() + "orbapatch.dat", "the live run's script"));
  const std::string batchRunning = temporary / "orbaaaaaaaaaaaaaaaaa\\";
  ASSERT_TRUE(::CreateDirectoryA(batchRunning.c_str(), nullptr));
  ASSERT_TRUE(WriteFileText(batchRunning + "orbauc.bat", "@echo off\r\n"));
  const std::vector<std::string> otherNames = {"orba0123456789abcde\\", "orba0123456789abcdef0\\",
                                               "orbb0123456789abcdef\\"};
  for (const std::string& name : otherNames) {
    ASSERT_TRUE(::CreateDirectoryA((temporary / name).c_str(), nullptr));
    ASSERT_TRUE(WriteFileText(temporary / name + "file.txt", "someone else's"));
  }
  ASSERT_TRUE(WriteFileText(temporary / "orbafedcba9876543210", "a file of that name"));

  RemoveStaleWorkFolders(temporary.Path());
  EXPECT_FALSE(FileExists(stale));
  EXPECT_EQ(ListTree(live.Path()), std::vector<std::string>{"orbapatch.dat"});
  EXPECT_EQ(ListTree(batchRunning), std::vector<std::string>{"orbauc.bat"});
  for (const std::string& name : otherNames) EXPECT_TRUE(FileExists(temporary / name + "file.txt")) << name;
  EXPECT_TRUE(FileExists(temporary / "orbafedcba9876543210"));
  live.Remove(nullptr);
  ::DeleteFileA((batchRunning + "orbauc.bat").c_str());
  ::RemoveDirectoryA(batchRunning.c_str());
}

// What an elevated run puts on its folder: Administrators own it, and only they and SYSTEM have
// any access; nothing is inherited from the temporary folder, which every program of the user
// may write. The platform here keeps no descriptor of a folder (platform notes): the descriptor
// is checked as the updater hands it to the system.
TEST(WorkFolderTest, TheElevatedDescriptorLetsOnlyAdministratorsAndSystemIn) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorA(kElevatedWorkFolderSddl, SDDL_REVISION_1,
                                                                     &descriptor, nullptr));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(::GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "inherits nothing";
  PSID owner = nullptr;
  BOOL ownerDefaulted = FALSE;
  ASSERT_TRUE(::GetSecurityDescriptorOwner(descriptor, &owner, &ownerDefaulted));
  PSID administrators = nullptr;
  PSID system = nullptr;
  ASSERT_TRUE(::ConvertStringSidToSidA("S-1-5-32-544", &administrators));
  ASSERT_TRUE(::ConvertStringSidToSidA("S-1-5-18", &system));
  EXPECT_TRUE(::EqualSid(owner, administrators));
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  ASSERT_TRUE(present && dacl != nullptr) << "a null DACL would let everyone in";
  ASSERT_EQ(dacl->AceCount, 2u);
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    ASSERT_TRUE(::GetAce(dacl, i, reinterpret_cast<void**>(&header)));
    ASSERT_EQ(header->AceType, ACCESS_ALLOWED_ACE_TYPE);
    auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
    PSID sid = &ace->SidStart;
    EXPECT_TRUE(::EqualSid(sid, i == 0 ? administrators : system)) << i;
    EXPECT_EQ(ace->Mask, static_cast<DWORD>(FILE_ALL_ACCESS));
    EXPECT_EQ(header->AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) << "files made in it get the same";
  }
  ::LocalFree(administrators);
  ::LocalFree(system);
  ::LocalFree(descriptor);
}

}  // namespace
