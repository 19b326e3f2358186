// Fixture for extraction tests: a temporary folder with the source executable (a copy of this
// program with a package appended) and the work folder.
#pragma once
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "framework/handles.h"
#include "tests/package/extraction_run.h"
#include "tests/support/package_builder.h"
#include "tests/support/temp_folder.h"

class ExtractionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(::CreateDirectoryA(m_work.c_str(), nullptr)); }

  ExtractionRun Extract(const Package& package, ExtractionOptions options = {}) {
    return ExtractBytes(package.Serialize(), std::move(options));
  }
  ExtractionRun ExtractBytes(const Bytes& package, ExtractionOptions options = {}) {
    EXPECT_TRUE(AppendPackage(OwnExecutable(), package, m_source));
    return ExtractionRun(m_source, m_work, std::move(options));
  }

  // Every run starts with the handshake and ends with exactly one final message, the last.
  static void ExpectFramed(const ExtractionRun& run) {
    ASSERT_TRUE(run.Ended());
    const auto& messages = run.Messages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages.front(), ExtractionRun::Message(0, 0));
    int finals = 0;
    for (const auto& message : messages) finals += message.first == 2 || message.first == 3;
    EXPECT_EQ(finals, 1);
    EXPECT_TRUE(messages.back().first == 2 || messages.back().first == 3);
  }

  // The job holds neither the source nor the script open any more.
  void ExpectReleased() const {
    for (const std::string& path : {m_source, m_script}) {
      if (!FileExists(path)) continue;
      CHandle file(::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
      EXPECT_TRUE(file.IsValid()) << path << " is still open";
    }
  }

  TempFolder m_folder;
  const std::string m_source = m_folder / "source.exe";
  const std::string m_work = m_folder / "work\\";
  const std::string m_script = m_work + "orbapatch.dat";
};
