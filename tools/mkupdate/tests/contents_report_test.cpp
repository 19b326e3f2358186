// mkupdate inspect prints the package, the header and texts decoded from the code page, and every
// record with its sizes, for an update executable, a bare script and a difference file.
#include <gtest/gtest.h>

#include <cstdio>

#include "captured_stream.h"
#include "config.h"
#include "contents_report.h"
#include "fake_executable.h"
#include "gdiff_encoder.h"
#include "script/script_format.h"
#include "script_writer.h"
#include "temp_dir.h"
#include "update_builder.h"

namespace mkupdate {
namespace {

std::string InspectText(const std::string& path, Status& status) {
  CapturedStream out;
  status = Inspect(path, 932, out.file());
  return out.text();
}

void ExpectLines(const std::string& text, std::initializer_list<const char*> parts) {
  for (const char* part : parts) EXPECT_NE(text.find(part), std::string::npos) << "missing: " << part << "\n" << text;
}

TEST(Inspect, UpdateExecutable) {
  TempDir dir;
  std::string old(100000, 'o'), changed = old;
  changed[500] = 'n';
  PutFile(dir / "old/Tarvo.EXE", old);
  PutFile(dir / "new/Tarvo.EXE", changed);
  PutFile(dir / "old/削除.txt", "x");
  PutFile(dir / "update.toml",
          "product_key = \"Sample\"\nnew_patch_level = 5\nrequired_patch_level = 4\n"
          "mutexes = [\"M1\", \"M2\"]\nconfirmation_question = \"更新しますか？\"\n"
          "[[registry]]\naction = \"set\"\nname = \"Build\"\nnumber = 7\n");
  Bytes stub = FakeExecutable();
  PutFile(dir / "updater.exe", std::string(stub.begin(), stub.end()));
  BuildOptions options{{dir / "old"}, dir / "new", dir / "update.toml", dir / "updater.exe", dir / "update.exe"};
  options.quiet = true;
  ASSERT_TRUE(BuildUpdate(options, nullptr).ok());

  Status status;
  std::string text = InspectText(dir / "update.exe", status);
  ASSERT_TRUE(status.ok()) << status.message();
  ExpectLines(text, {"package at offset 1536", "1. orbapatch.001  container",
                     "required patch level 4, new patch level 5", "product key: \"Sample\"", "mutex list: \"M1:M2\"",
                     "confirmation question: \"更新しますか？\"", "completion message: (none)", "file records: 2",
                     "1. delete  \"削除.txt\"", "2. patch   \"Tarvo.EXE\"", "old 100000 bytes CRC",
                     "new 100000 bytes CRC", "registry records: 1", "1. set    key \"\" value \"Build\" = number 7"});
  // The stub's identity: the mark only, as the fake updater has no other resource.
  ExpectLines(text, {"updater: " UPDATER_VERSION "\n", "execution level: no manifest\n", "icon: 0 images\n",
                     "version information: none\n"});
}

TEST(Inspect, BareScriptAndDifferenceFile) {
  TempDir dir;
  UpdateConfig config;
  config.productKey = "P";
  Bytes script;
  ASSERT_TRUE(EncodeScriptHeader(config, 1, 0, script).ok());
  Bytes record = EncodeFileRecordStart(script::kOpReplace, "r.txt", 1, 0);
  PutBytes(script, record.data(), record.size());
  script.push_back('z');
  PutFile(dir / "orbapatch.dat", std::string(script.begin(), script.end()));
  Status status;
  ExpectLines(InspectText(dir / "orbapatch.dat", status), {"update script", "1. replace \"r.txt\"", "1 data bytes"});
  EXPECT_TRUE(status.ok());

  Bytes oldData(1000, 'a'), newData(1200, 'a'), diffFile;
  ASSERT_TRUE(delta::MakeDifferenceFile(oldData, newData, 0, "a.bin", ProgressFn(), diffFile).ok());
  PutFile(dir / "a.diff", std::string(diffFile.begin(), diffFile.end()));
  ExpectLines(InspectText(dir / "a.diff", status),
              {"difference file", "target \"a.bin\"", "old 1000 bytes", "new 1200 bytes", "encoder revision 1"});

  PutFile(dir / "other.bin", "hello");
  InspectText(dir / "other.bin", status);
  EXPECT_NE(status.message().find("neither an update executable"), std::string::npos);
}

}  // namespace
}  // namespace mkupdate
