// Update executables signed after mkupdate built them, as a publisher signs them (make_updates.py
// signs with osslsigncode and a throw-away certificate): run byte for byte as signed, they update
// the product as the unsigned ones do, also when the signing tool had to pad in front of its
// table; a corrupt package still ends in its extraction code; with bytes appended behind the
// signature, the package offset is read from the last four bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "package/archive_format.h"
#include "tests/e2e/catalogue_texts.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/product_tree.h"
#include "tests/e2e/update_texts.h"
#include "tests/support/certificate_table_builder.h"

namespace {

constexpr Language kJa = Language::kJapanese;

// The product keys make_updates.py built the signed updates for.
constexpr const char* kSignedKey = "E2E-signed";
constexpr const char* kSignedAppendedKey = "E2E-signed-appended";
constexpr const char* kSignedPaddedKey = "E2E-signed-padded";

uint32_t Read32(const Bytes& bytes, size_t at) {
  uint32_t value = 0;
  if (at + sizeof value <= bytes.size()) std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

class SignedUpdateTest : public EndToEndTest {
 protected:
  // The file carries a certificate table that ends it, and osslsigncode verified it.
  void ExpectSigned(const std::string& update) {
    const Bytes file = ReadFileBytes(ExecutablePath());
    const size_t entry = SecurityEntryOffset(file);
    ASSERT_NE(entry, 0u);
    const uint32_t table = Read32(file, entry);
    const uint32_t size = Read32(file, entry + 4);
    EXPECT_GT(size, 0u);
    EXPECT_EQ(uint64_t{table} + size, file.size()) << "the certificate table ends the file";
    const Bytes verified = ReadFileBytes(UpdatesFolder() + update + "\\verify.txt");
    EXPECT_NE(std::string(verified.begin(), verified.end()).find("Signature verification: ok"), std::string::npos);
  }

  void Append(const Bytes& bytes) {
    Bytes file = ReadFileBytes(ExecutablePath());
    file.insert(file.end(), bytes.begin(), bytes.end());
    ASSERT_TRUE(WriteFileBytes(ExecutablePath(), file));
  }

  // The confirmation, the completion message, and the product at its new state.
  void ExpectAFullUpdate(const DriverResult& result) {
    ASSERT_TRUE(result.exited);
    EXPECT_FALSE(result.unexpectedWindow);
    EXPECT_EQ(DialogLines(result), (std::vector<std::string>{
                                       BoxLine(CatalogueText(kJa, 4001), kConfirmationQuestion),
                                       InformationDialogLine(kJa, kCompletionMessage),
                                   }))
        << Transcript(result);
    // The follow-up program ran and left its marker beside itself.
    EXPECT_TRUE(::DeleteFileA((InstallFolder() + "Launcher.exe.ran").c_str()));
    EXPECT_EQ(TreeDifferences(NewTree(), InstallFolder()), std::vector<std::string>{});
    DWORD level = 0;
    EXPECT_TRUE(Registry().ReadNumber("PL", std::to_string(kPatchLevelSlot), level));
    EXPECT_EQ(level, kNewPatchLevel);
    EXPECT_FALSE(FileExists(ExecutablePath())) << "removed by its batch";
  }
};

TEST_F(SignedUpdateTest, ASignedUpdateBringsTheProductToItsNewState) {
  ASSERT_NO_FATAL_FAILURE(InstallSigned("signed", kSignedKey));
  ASSERT_NO_FATAL_FAILURE(ExpectSigned("signed"));
  ExpectAFullUpdate(Run({"Yes", "OK"}));
}

TEST_F(SignedUpdateTest, AnUpdateThatOsslsigncodePaddedBringsTheProductToItsNewState) {
  ASSERT_NO_FATAL_FAILURE(InstallSigned("signed_padded", kSignedPaddedKey));
  ASSERT_NO_FATAL_FAILURE(ExpectSigned("signed_padded"));
  // Zeros between the package offset and the table: the offset is not the table's neighbour.
  const Bytes file = ReadFileBytes(ExecutablePath());
  const uint32_t table = Read32(file, SecurityEntryOffset(file));
  ASSERT_GE(table, 8u);
  EXPECT_EQ(Read32(file, table - 4), 0u);
  ExpectAFullUpdate(Run({"Yes", "OK"}));
}

TEST_F(SignedUpdateTest, BytesAppendedBehindTheSignatureAreReadAsThePackageOffset) {
  ASSERT_NO_FATAL_FAILURE(InstallSigned("signed_appended", kSignedAppendedKey));
  ASSERT_NO_FATAL_FAILURE(ExpectSigned("signed_appended"));
  // The table no longer ends the file: the last four bytes, the package offset again, are read.
  const auto offset = static_cast<uint32_t>(Executable().PackageOffset());
  const auto* bytes = reinterpret_cast<const unsigned char*>(&offset);
  ASSERT_NO_FATAL_FAILURE(Append(Bytes(bytes, bytes + sizeof offset)));
  ExpectAFullUpdate(Run({"Yes", "OK"}));
}

// Damage that ends the run in the extraction: the product stays as it was. None of these runs
// gets as far as the product key, so each test keeps a key of its own.
struct DamageCase {
  const char* name;
  std::function<void(SignedUpdateTest&, Bytes&)> damage;
  std::vector<int> codes;  // any one of them
};

class SignedDamageTest : public SignedUpdateTest, public ::testing::WithParamInterface<DamageCase> {};

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

const DamageCase kDamage[] = {
    {"CorruptCompressedEntry",
     [](SignedUpdateTest& test, Bytes& file) {
       const size_t damage = NoticedDamageInFirstCompressedEntry(test.Executable(), file);
       ASSERT_NE(damage, 0u);
       file[damage] ^= 0xFF;
     },
     {106}},
    {"CorruptPackageDirectory",
     [](SignedUpdateTest& test, Bytes& file) { file[test.Executable().PackageOffset()] = 'X'; },
     {103}},
    // Read as the package offset: 16, inside the DOS header, where no directory lies.
    {"BytesAppendedBehindTheSignature",
     [](SignedUpdateTest&, Bytes& file) {
       file.insert(file.end(), {0x10, 0x00, 0x00, 0x00});
     },
     {103}},
    // The table treated as absent: its last four bytes, part of the signature, are read as the
    // offset, which lies past the end (101) or at no directory (103).
    {"SecurityEntryPointingPastTheEnd",
     [](SignedUpdateTest&, Bytes& file) {
       const size_t entry = SecurityEntryOffset(file);
       ASSERT_NE(entry, 0u);
       SetSecurityEntry(file, Read32(file, entry) + 8, Read32(file, entry + 4));
     },
     {101, 103}},
};

TEST_P(SignedDamageTest, EndsWithItsExtractionCodeAndLeavesTheProductAsItWas) {
  ASSERT_NO_FATAL_FAILURE(InstallSigned("signed", ""));
  Bytes file = ReadFileBytes(ExecutablePath());
  ASSERT_NO_FATAL_FAILURE(GetParam().damage(*this, file));
  ASSERT_TRUE(WriteFileBytes(ExecutablePath(), file));
  const DriverResult result = Run({"OK"});
  ASSERT_TRUE(result.exited);
  const std::vector<std::string> lines = DialogLines(result);
  bool documented = false;
  for (int code : GetParam().codes) {
    documented =
        documented || lines == std::vector<std::string>{ErrorDialogLine(kJa, ErrorMessage(kJa, code, 0, "", ""))};
  }
  EXPECT_TRUE(documented) << Transcript(result);
  EXPECT_EQ(TreeDifferences(OldTree(), InstallFolder()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, SignedDamageTest, ::testing::ValuesIn(kDamage),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
