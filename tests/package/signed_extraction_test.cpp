// Extraction from signed executables: the package offset in front of the certificate table, with
// the padding signing tools insert; damaged security entries and tables, which are treated as
// absent so that the last four bytes are read as in an unsigned file.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <functional>
#include <string>

#include "app/error_codes.h"
#include "tests/package/extraction_fixture.h"
#include "tests/support/certificate_table_builder.h"

namespace {

Package TwoEntries() {
  Package package;
  package.entries = {CompressedEntry("first.bin", RandomBytes(5000, 7)), StoredEntry("data\\second.txt", RandomBytes(90, 8))};
  return package;
}

// This program's file with the package and its trailer appended, unsigned.
Bytes UnsignedExecutable(const Package& package, const std::string& scratch) {
  EXPECT_TRUE(AppendPackage(OwnExecutable(), package.Serialize(), scratch));
  return ReadFileBytes(scratch);
}

class SignedExtractionTest : public ExtractionTest {
 protected:
  ExtractionRun ExtractFile(const Bytes& file) {
    EXPECT_TRUE(WriteFileBytes(m_source, file));
    return ExtractionRun(m_source, m_work);
  }
  Bytes Unsigned() { return UnsignedExecutable(TwoEntries(), m_folder / "unsigned.exe"); }
};

class PaddingTest : public SignedExtractionTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(PaddingTest, ThePackageOffsetInFrontOfTheTableAndItsPaddingIsFound) {
  Bytes file = Unsigned();
  AppendCertificateTable(file, GetParam());
  const ExtractionRun run = ExtractFile(file);
  ExpectFramed(run);
  EXPECT_EQ(run.Result(), code::kOk);
  EXPECT_EQ(ReadFileBytes(m_script), TwoEntries().Script());
  ExpectReleased();
}

INSTANTIATE_TEST_SUITE_P(Bytes, PaddingTest, ::testing::Values(0u, 1u, 3u, 7u));

TEST_F(SignedExtractionTest, ACorruptEntryOfASignedFileIs106) {
  Package package = TwoEntries();
  package.entries[0].payload[20] ^= 0x5A;
  Bytes file = UnsignedExecutable(package, m_folder / "unsigned.exe");
  AppendCertificateTable(file, 0);
  const ExtractionRun run = ExtractFile(file);
  ExpectFramed(run);
  EXPECT_EQ(run.Result(), code::kExtractDecode);
  ExpectReleased();
}

TEST_F(SignedExtractionTest, AWrongDirectorySignatureOfASignedFileIs103) {
  Package package = TwoEntries();
  package.signature = 0x4141;
  Bytes file = UnsignedExecutable(package, m_folder / "unsigned.exe");
  AppendCertificateTable(file, 0);
  EXPECT_EQ(ExtractFile(file).Result(), code::kExtractFormat);
}

TEST_F(SignedExtractionTest, BytesAppendedBehindTheTableBringBackTheUnsignedRule) {
  const Bytes plain = Unsigned();
  Bytes file = plain;
  AppendCertificateTable(file, 0);
  // The package offset once more at the very end: read by the unsigned rule, it finds the package.
  file.insert(file.end(), plain.end() - 4, plain.end());
  const ExtractionRun run = ExtractFile(file);
  EXPECT_EQ(run.Result(), code::kOk);
  EXPECT_EQ(ReadFileBytes(m_script), TwoEntries().Script());

  // Anything else appended is read as the offset, and points at no package.
  Bytes junk = plain;
  AppendCertificateTable(junk, 0);
  junk.insert(junk.end(), {0x10, 0x00, 0x00, 0x00});
  EXPECT_EQ(ExtractFile(junk).Result(), code::kExtractFormat);
}

// A security entry or table that cannot be taken for a signature. Each file is a sound signed one
// (no padding) before the damage; after it the table's last bytes, zeros, are read as the offset
// by the unsigned rule: offset 0 holds "MZ", no directory, so 103. A read outside the file
// would show as 101, a crash as no final message.
struct DamageCase {
  const char* name;
  // Damages the file; table is the sound table's offset, tableSize its size.
  std::function<void(Bytes& file, uint32_t table, uint32_t tableSize, uint32_t package)> damage;
};

const DamageCase kDamage[] = {
    {"OffsetPastTheEnd", [](Bytes& f, uint32_t, uint32_t s, uint32_t) { SetSecurityEntry(f, f.size() + 8, s); }},
    {"SizePastTheEnd", [](Bytes& f, uint32_t t, uint32_t s, uint32_t) { SetSecurityEntry(f, t, s + 8); }},
    {"EndsShortOfTheFile", [](Bytes& f, uint32_t t, uint32_t s, uint32_t) { SetSecurityEntry(f, t, s - 8); }},
    {"StartsInsideTheTable", [](Bytes& f, uint32_t t, uint32_t s, uint32_t) { SetSecurityEntry(f, t + 8, s - 8); }},
    {"SizeZero", [](Bytes& f, uint32_t t, uint32_t, uint32_t) { SetSecurityEntry(f, t, 0); }},
    {"SizeShorterThanACertificateHeader",
     [](Bytes& f, uint32_t, uint32_t, uint32_t) { SetSecurityEntry(f, f.size() - 4, 4); }},
    {"OffsetAndSizeOverflow", [](Bytes& f, uint32_t, uint32_t, uint32_t) { SetSecurityEntry(f, 0xFFFFFFF8u, 0x10); }},
    {"HugeValues", [](Bytes& f, uint32_t, uint32_t, uint32_t) { SetSecurityEntry(f, 0xFFFFFFFFu, 0xFFFFFFFFu); }},
    {"SizeWrapsToTheEnd",
     [](Bytes& f, uint32_t t, uint32_t, uint32_t) { SetSecurityEntry(f, t, static_cast<uint32_t>(f.size() - t) + 0x80000000u); }},
    {"OverlapsThePackage",
     [](Bytes& f, uint32_t, uint32_t, uint32_t p) {
       SetSecurityEntry(f, p + 40, static_cast<uint32_t>(f.size() - (p + 40)));
     }},
    {"StartsAtTheDirectory",
     [](Bytes& f, uint32_t, uint32_t, uint32_t p) { SetSecurityEntry(f, p, static_cast<uint32_t>(f.size() - p)); }},
    {"CoversTheWholeFile", [](Bytes& f, uint32_t, uint32_t, uint32_t) { SetSecurityEntry(f, 0, static_cast<uint32_t>(f.size())); }},
    {"PaddingThatIsNotZero",
     [](Bytes& f, uint32_t t, uint32_t s, uint32_t) {
       // The table moved behind 3 bytes that are not zeros: no trailer in front of it.
       f.insert(f.begin() + t, {0x01, 0x02, 0x03});
       SetSecurityEntry(f, t + 3, s);
     }},
    {"TrailerPointsPastTheTable",
     [](Bytes& f, uint32_t t, uint32_t, uint32_t) {
       const uint32_t beyond = t + 16;
       std::memcpy(f.data() + t - 4, &beyond, 4);
     }},
    {"TrailerPointsAtNoDirectory",
     [](Bytes& f, uint32_t t, uint32_t, uint32_t) {
       const uint32_t stub = 0x40;
       std::memcpy(f.data() + t - 4, &stub, 4);
     }},
    {"NoPeSignature",
     [](Bytes& f, uint32_t, uint32_t, uint32_t) {
       uint32_t pe = 0;
       std::memcpy(&pe, f.data() + 0x3C, 4);
       f[pe] = 'X';
     }},
    {"PeOffsetOutsideTheFile", [](Bytes& f, uint32_t, uint32_t, uint32_t) { std::memcpy(f.data() + 0x3C, "\xF0\xFF\xFF\x7F", 4); }},
};

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

class DamagedTableTest : public SignedExtractionTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedTableTest, IsTreatedAsAbsentAndTheLastFourBytesAreRead) {
  Bytes file = Unsigned();
  uint32_t package = 0;
  std::memcpy(&package, file.data() + file.size() - 4, 4);
  const uint32_t table = AppendCertificateTable(file, 0);
  const auto tableSize = static_cast<uint32_t>(file.size() - table);
  ASSERT_EQ(ExtractFile(file).Result(), code::kOk) << "the sound signed file extracts";

  GetParam().damage(file, table, tableSize, package);
  const ExtractionRun run = ExtractFile(file);
  ExpectFramed(run);
  EXPECT_EQ(run.Result(), code::kExtractFormat);
  EXPECT_FALSE(FileExists(m_script));
  ExpectReleased();
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedTableTest, ::testing::ValuesIn(kDamage),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
