// Extraction from signed executables: the package offset in front of the certificate table, with
// the padding signing tools insert; damaged security entries and tables, which are treated as
// absent so that the last four bytes are read as in an unsigned file.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <functional>
#include <string>

#include "common/error_codes.h"
#include "tests/package/extraction_fixture.h"
#include "tests/support/certificate_table_builder.h"

namespace {

Package TwoEntries() {
  Package package;
  package.entries = {CompressedEntry("first.bin", RandomBytes(5000, 7)),
                     StoredEntry("data\\second.txt", RandomBytes(90, 8))};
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

// Damage to the security entry or the table. On a signed file (no padding) the table is then
// absent, or the package in front of it reads as damaged; either way the run ends in a code. An
// absent table's last bytes, zeros, are read as the offset: 0 holds "MZ", no directory, so 103.
// On an unsigned file, an entry that claims a table over the end of the file is ignored and the
// package is found by the last four bytes. A read outside the file would show as a crash or
// as no final message.
struct DamageCase {
  const char* name;
  bool signedFile;
  // file, then the sound table's offset and size (0 for an unsigned file) and the package offset.
  std::function<void(Bytes& file, uint32_t table, uint32_t tableSize, uint32_t package)> damage;
  int expected;
};

uint32_t Size(const Bytes& f) { return static_cast<uint32_t>(f.size()); }

const DamageCase kDamage[] = {
    {"OffsetPastTheEnd", true, [](Bytes& f, uint32_t, uint32_t s, uint32_t) { SetSecurityEntry(f, Size(f) + 8, s); },
     code::kExtractFormat},
    {"SizePastTheEnd", true, [](Bytes& f, uint32_t t, uint32_t s, uint32_t) { SetSecurityEntry(f, t, s + 8); },
     code::kExtractFormat},
    {"EndsShortOfTheFile", true, [](Bytes& f, uint32_t t, uint32_t s, uint32_t) { SetSecurityEntry(f, t, s - 8); },
     code::kExtractFormat},
    {"SizeZero", true, [](Bytes& f, uint32_t t, uint32_t, uint32_t) { SetSecurityEntry(f, t, 0); },
     code::kExtractFormat},
    {"SizeShorterThanACertificateHeader", true,
     [](Bytes& f, uint32_t, uint32_t, uint32_t) { SetSecurityEntry(f, Size(f) - 4, 4); }, code::kExtractFormat},
    {"OffsetAndSizeOverflow", true,
     [](Bytes& f, uint32_t, uint32_t, uint32_t) { SetSecurityEntry(f, 0xFFFFFFF8u, 0x10); }, code::kExtractFormat},
    {"HugeValues", true, [](Bytes& f, uint32_t, uint32_t, uint32_t) { SetSecurityEntry(f, 0xFFFFFFFFu, 0xFFFFFFFFu); },
     code::kExtractFormat},
    {"SizeWrapsToTheEnd", true,
     [](Bytes& f, uint32_t t, uint32_t, uint32_t) { SetSecurityEntry(f, t, Size(f) - t + 0x80000000u); },
     code::kExtractFormat},
    {"CoversTheWholeFile", true, [](Bytes& f, uint32_t, uint32_t, uint32_t) { SetSecurityEntry(f, 0, Size(f)); },
     code::kExtractFormat},
    {"NoPeSignature", true,
     [](Bytes& f, uint32_t, uint32_t, uint32_t) {
       uint32_t pe = 0;
       std::memcpy(&pe, f.data() + 0x3C, 4);
       f[pe] = 'X';
     },
     code::kExtractFormat},
    {"PeOffsetOutsideTheFile", true,
     [](Bytes& f, uint32_t, uint32_t, uint32_t) { std::memcpy(f.data() + 0x3C, "\xF0\xFF\xFF\x7F", 4); },
     code::kExtractFormat},
    // The table begins 8 bytes late, inside itself: in front of it the certificate header's
    // revision and type, 0x00020200, where no directory lies.
    {"StartsInsideTheTable", true,
     [](Bytes& f, uint32_t t, uint32_t s, uint32_t) { SetSecurityEntry(f, t + 8, s - 8); }, code::kExtractFormat},
    // The offset in front of the table points past it, or at the DOS header.
    {"TrailerPointsPastTheTable", true,
     [](Bytes& f, uint32_t t, uint32_t, uint32_t) {
       const uint32_t beyond = t + 16;
       std::memcpy(f.data() + t - 4, &beyond, 4);
     },
     code::kExtractFormat},
    {"TrailerPointsAtNoDirectory", true,
     [](Bytes& f, uint32_t t, uint32_t, uint32_t) {
       const uint32_t stub = 0x40;
       std::memcpy(f.data() + t - 4, &stub, 4);
     },
     code::kExtractFormat},
    // Bytes that are not zeros between the trailer and the table: the 4 in front of the table,
    // taken for the offset, point far past the end of the file.
    {"PaddingThatIsNotZero", true,
     [](Bytes& f, uint32_t t, uint32_t s, uint32_t) {
       f.insert(f.begin() + t, {0x01, 0x02, 0x7F});
       SetSecurityEntry(f, t + 3, s);
     },
     code::kExtractRead},
    // The entry moved into the package's first entry name ("first.bin"): in front of it "rst."
    // is taken for the offset, far past the end.
    {"OverlapsThePackageOfASignedFile", true,
     [](Bytes& f, uint32_t, uint32_t, uint32_t p) { SetSecurityEntry(f, p + 40, Size(f) - (p + 40)); },
     code::kExtractRead},
    {"OverlapsThePackage", false,
     [](Bytes& f, uint32_t, uint32_t, uint32_t p) { SetSecurityEntry(f, p + 40, Size(f) - (p + 40)); }, code::kOk},
    {"StartsAtTheDirectory", false,
     [](Bytes& f, uint32_t, uint32_t, uint32_t p) { SetSecurityEntry(f, p, Size(f) - p); }, code::kOk},
    {"HoldsTheTrailerAlone", false, [](Bytes& f, uint32_t, uint32_t, uint32_t) { SetSecurityEntry(f, Size(f) - 8, 8); },
     code::kOk},
    {"CoversTheWholeUnsignedFile", false,
     [](Bytes& f, uint32_t, uint32_t, uint32_t) { SetSecurityEntry(f, 0, Size(f)); }, code::kOk},
    {"PastTheEndOfAnUnsignedFile", false,
     [](Bytes& f, uint32_t, uint32_t, uint32_t) { SetSecurityEntry(f, Size(f), 4096); }, code::kOk},
    {"HugeValuesInAnUnsignedFile", false,
     [](Bytes& f, uint32_t, uint32_t, uint32_t) { SetSecurityEntry(f, 0xFFFFFFFFu, 0xFFFFFFFFu); }, code::kOk},
};

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

class DamagedTableTest : public SignedExtractionTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedTableTest, EndsWithItsCodeAndAnUnsignedFileIsReadByItsLastFourBytes) {
  Bytes file = Unsigned();
  uint32_t package = 0;
  std::memcpy(&package, file.data() + file.size() - 4, 4);
  uint32_t table = 0;
  uint32_t tableSize = 0;
  if (GetParam().signedFile) {
    table = AppendCertificateTable(file, 0);
    tableSize = Size(file) - table;
  }
  ASSERT_EQ(ExtractFile(file).Result(), code::kOk) << "the sound file extracts";

  GetParam().damage(file, table, tableSize, package);
  const ExtractionRun run = ExtractFile(file);
  ExpectFramed(run);
  EXPECT_EQ(run.Result(), GetParam().expected);
  if (GetParam().expected == code::kOk) {
    EXPECT_EQ(ReadFileBytes(m_script), TwoEntries().Script());
  } else {
    EXPECT_FALSE(FileExists(m_script));
  }
  ExpectReleased();
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedTableTest, ::testing::ValuesIn(kDamage),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
