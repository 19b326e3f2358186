// Run once per interface language (LC_ALL set by CTest): the catalogue as the user's code page gives it.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/messages.h"
#include "app/updater_app.h"
#include "common/resource_ids.h"
#include "framework/string_table.h"

namespace {

using Bytes = std::vector<unsigned char>;

// One row of expectations per language. An empty versionRefusal means that the language must have
// no text for that id.
struct Language {
  const char* locale;  // LC_ALL that selects it under Wine
  LANGID uiLanguage;
  UINT codePage;
  Bytes cancelled;       // id 1100
  Bytes versionRefusal;  // id 1108, present only in Japanese
};

// Expected bytes encoded apart from the program (Python's cp932, cp950, cp949 and gbk codecs).
const Bytes kJapaneseCancelled = {
    0x83, 0x41, 0x83, 0x62, 0x83, 0x76, 0x83, 0x66, 0x81, 0x5B, 0x83, 0x67, 0x82, 0xF0, 0x83, 0x4C, 0x83,
    0x83, 0x83, 0x93, 0x83, 0x5A, 0x83, 0x8B, 0x82, 0xB5, 0x82, 0xDC, 0x82, 0xB5, 0x82, 0xBD, 0x81, 0x42,
};
const Bytes kJapaneseVersionRefusal = {
    0x82, 0xB1, 0x82, 0xCC, 0x83, 0x41, 0x83, 0x62, 0x83, 0x76, 0x83, 0x66, 0x81, 0x5B, 0x83, 0x67, 0x83, 0x76, 0x83,
    0x8D, 0x83, 0x4F, 0x83, 0x89, 0x83, 0x80, 0x82, 0xCD, 0x56, 0x65, 0x72, 0x2E, 0x31, 0x2E, 0x31, 0x88, 0xC8, 0x8D,
    0x7E, 0x82, 0xCC, 0x90, 0xBB, 0x95, 0x69, 0x82, 0xF0, 0x91, 0xCE, 0x8F, 0xDB, 0x82, 0xC6, 0x82, 0xB5, 0x82, 0xC4,
    0x82, 0xA2, 0x82, 0xDC, 0x82, 0xB7, 0x81, 0x42, 0x0A, 0x56, 0x65, 0x72, 0x2E, 0x31, 0x2E, 0x31, 0x82, 0xC9, 0x83,
    0x41, 0x83, 0x62, 0x83, 0x76, 0x83, 0x66, 0x81, 0x5B, 0x83, 0x67, 0x82, 0xB5, 0x82, 0xC4, 0x82, 0xA9, 0x82, 0xE7,
    0x8E, 0xC0, 0x8D, 0x73, 0x82, 0xB5, 0x82, 0xC4, 0x82, 0xAD, 0x82, 0xBE, 0x82, 0xB3, 0x82, 0xA2, 0x81, 0x42,
};
const Bytes kTraditionalChineseCancelled = {
    0xA4, 0x77, 0xA8, 0xFA, 0xAE, 0xF8, 0xA7, 0xF3, 0xB7, 0x73, 0xA1, 0x43,
};
const Bytes kKoreanCancelled = {
    0xBE, 0xF7, 0xB5, 0xA5, 0xC0, 0xCC, 0xC6, 0xAE, 0xB8, 0xA6, 0x20, 0xC3,
    0xEB, 0xBC, 0xD2, 0xC7, 0xDF, 0xBD, 0xC0, 0xB4, 0xCF, 0xB4, 0xD9, 0x2E,
};
// The Simplified Chinese table carries the Japanese text, here in code page 936.
const Bytes kSimplifiedChineseCancelled = {
    0xA5, 0xA2, 0xA5, 0xC3, 0xA5, 0xD7, 0xA5, 0xC7, 0xA9, 0x60, 0xA5, 0xC8, 0xA4, 0xF2, 0xA5, 0xAD, 0xA5,
    0xE3, 0xA5, 0xF3, 0xA5, 0xBB, 0xA5, 0xEB, 0xA4, 0xB7, 0xA4, 0xDE, 0xA4, 0xB7, 0xA4, 0xBF, 0xA1, 0xA3,
};

// SetUp picks one row by its locale and the tests keep a pointer to it. The {} in the last three
// rows is the empty versionRefusal that an empty text must match.
const Language kLanguages[] = {
    {"ja_JP.UTF-8", 0x0411, 932, kJapaneseCancelled, kJapaneseVersionRefusal},
    {"zh_TW.UTF-8", 0x0404, 950, kTraditionalChineseCancelled, {}},
    {"ko_KR.UTF-8", 0x0412, 949, kKoreanCancelled, {}},
    {"zh_CN.UTF-8", 0x0804, 936, kSimplifiedChineseCancelled, {}},
};

const unsigned kCatalogueIds[] = {1000, 1001, 1100, 1101, 1102, 1103, 1104, 1105, 1106,
                                  1107, 1108, 2000, 2001, 2002, 3000, 4000, 4001, 4002};

// Unsigned bytes keep the comparison free of the sign of char: a char of -125 becomes 0x83, as the
// tables write it.
Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

class CatalogueTest : public ::testing::Test {
 protected:
  // The whole name must match, so "ja_JP" alone selects nothing. A fatal failure here keeps Google
  // Test from running the test body, so the bodies may use m_language without a null check.
  void SetUp() override {
    const char* locale = std::getenv("LC_ALL");
    for (const Language& language : kLanguages) {
      if (locale != nullptr && std::strcmp(locale, language.locale) == 0) m_language = &language;
    }
    ASSERT_NE(m_language, nullptr) << "run with LC_ALL set to one of the four catalogue languages, not "
                                   << (locale != nullptr ? locale : "(unset)");
  }

  const Language* m_language = nullptr;
};

TEST_F(CatalogueTest, ProgramRunsInTheLanguageAndCodePage) {
  EXPECT_EQ(::GetUserDefaultUILanguage(), m_language->uiLanguage);
  EXPECT_EQ(::GetACP(), m_language->codePage);
  char threadCodePage[8] = {};
  ASSERT_GT(::GetLocaleInfoA(::GetThreadLocale(), LOCALE_IDEFAULTANSICODEPAGE, threadCodePage, sizeof threadCodePage),
            0);
  EXPECT_EQ(std::strtoul(threadCodePage, nullptr, 10), m_language->codePage);
}

TEST_F(CatalogueTest, CancelTextComesInTheUsersCodePage) {
  EXPECT_EQ(BytesOf(LoadStringById(IDS_CANCELLED)), m_language->cancelled);
}

TEST_F(CatalogueTest, VersionRefusalExistsOnlyInJapanese) {
  EXPECT_EQ(BytesOf(LoadStringById(IDS_VERSION_REFUSAL)), m_language->versionRefusal);
}

TEST_F(CatalogueTest, CancelMessageCarriesCodeAndLastOsError) {
  const DWORD saved = GetUpdaterApp().m_run.m_lastOsError;
  GetUpdaterApp().m_run.m_lastOsError = 5;
  Bytes expected = m_language->cancelled;
  for (char c : std::string("(1:5)")) expected.push_back(static_cast<unsigned char>(c));
  EXPECT_EQ(BytesOf(MessageText(1)), expected);
  GetUpdaterApp().m_run.m_lastOsError = saved;
}

TEST_F(CatalogueTest, EveryCatalogueIdHasItsText) {
  for (unsigned id : kCatalogueIds) {
    // False just for the version refusal in a language whose row leaves it empty; there an empty
    // text is the right answer.
    const bool present = id != IDS_VERSION_REFUSAL || !m_language->versionRefusal.empty();
    EXPECT_EQ(!LoadStringById(id).empty(), present) << "id " << id;
  }
}

// The platform's own loader reads the same table; the texts must agree once converted.
TEST_F(CatalogueTest, AgreesWithThePlatformLoaderInTheCodePage) {
  for (unsigned id : kCatalogueIds) {
    const WCHAR* wide = nullptr;
    // With a buffer size of 0, LoadStringW stores a pointer to the resource itself in wide and
    // returns the length. That text need not end in a null, so the length goes with it into the
    // conversion. An absent id gives 0 and leaves expected empty.
    const int length = ::LoadStringW(::GetModuleHandleA(nullptr), id, reinterpret_cast<LPWSTR>(&wide), 0);
    std::string expected;
    if (length > 0) {
      const int bytes = ::WideCharToMultiByte(m_language->codePage, 0, wide, length, nullptr, 0, nullptr, nullptr);
      expected.resize(bytes);
      ::WideCharToMultiByte(m_language->codePage, 0, wide, length, expected.data(), bytes, nullptr, nullptr);
    }
    EXPECT_EQ(LoadStringById(id), expected) << "id " << id;
  }
}

TEST_F(CatalogueTest, LineBreaksAreSingleLineFeeds) {
  for (unsigned id : {IDS_INSTALL_INFO, IDS_VERSION_BROKEN, IDS_DISK_SPACE, IDS_RETRY_QUESTION, IDS_WAIT_QUESTION}) {
    const std::string text = LoadStringById(id);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << "id " << id;
    EXPECT_EQ(text.find('\r'), std::string::npos) << "id " << id;
    EXPECT_NE(text.front(), '\n');
    EXPECT_NE(text.back(), '\n');
  }
}

// String resources lie in blocks of 16 ids: 1002 shares 992 to 1007 with 1000 and 1001, so its
// block is found but its entry is empty, while 1999 ends the block from 1984, where the catalogue
// has no id.
TEST_F(CatalogueTest, IdsWithoutTextGiveEmptyText) {
  // 1002, 1099, 1109, 2003 and 4003 share a block with texts; 1999, 5000 and 65535 have none.
  for (unsigned id : {0u, 1002u, 1099u, 1109u, 1999u, 2003u, 4003u, 5000u, 65535u}) {
    EXPECT_EQ(LoadStringById(id), "") << "id " << id;
  }
}

}  // namespace
