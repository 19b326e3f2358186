#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "framework/handles.h"
#include "package/archive_format.h"
#include "tests/package/extraction_fixture.h"
#include "tests/package/resource_census.h"
#include "tests/support/lax_streams.h"

namespace {

using Names = std::vector<std::string>;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Several tests call this again to work out the expected script, so each call must give the same
// bytes. The order matters too: the fault tables spoil entries by index and rely on entry 1 being
// compressed and entry 2 being stored in a nested folder.
Package ThreeEntries() {
  Package package;
  package.entries = {StoredEntry("first.txt", Text("DT first part of the script\r\n")),
                     CompressedEntry("second.bin", RandomBytes(20000, 2)),
                     StoredEntry("data\\sub\\third.txt", Text("third part"))};
  return package;
}

bool SetReadOnly(const std::string& path) { return ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY); }

TEST_F(ExtractionTest, ThreeEntriesMakeTheScriptInDirectoryOrder) {
  const Package package = ThreeEntries();
  const ExtractionRun run = Extract(package);
  ExpectFramed(run);
  // One progress message follows each finished entry: 1 of 3 is 33.3, sent as 33, and 2 of 3 is
  // 66.7, sent as 67.
  const std::vector<ExtractionRun::Message> expected = {{0, 0}, {1, 33}, {1, 67}, {1, 100}, {2, 0}};
  EXPECT_EQ(run.Messages(), expected);
  EXPECT_EQ(ReadFileBytes(m_script), package.Script());
  EXPECT_EQ(ListTree(m_work), (Names{"data\\", "data\\sub\\", "orbapatch.dat"})) << "entry files gone, folders left";
  ExpectReleased();
}

TEST_F(ExtractionTest, AnEmptyPackageMakesAnEmptyScript) {
  const ExtractionRun run = Extract(Package{});
  ExpectFramed(run);
  // With no entries there is nothing to report, so the end follows the handshake directly, without
  // a {1, 100}.
  EXPECT_EQ(run.Messages(), (std::vector<ExtractionRun::Message>{{0, 0}, {2, 0}}));
  EXPECT_TRUE(FileExists(m_script));
  EXPECT_TRUE(ReadFileBytes(m_script).empty());
  ExpectReleased();
}

TEST_F(ExtractionTest, ProgressIsRoundedToTheNearestPercent) {
  Package package;
  for (int i = 0; i < 7; ++i) package.entries.push_back(StoredEntry("part" + std::to_string(i), Text("x")));
  const ExtractionRun run = Extract(package);
  EXPECT_EQ(run.Result(), 0);
  // Sevenths tell rounding from truncation: 2/7 is 28.57 and must give 29, 3/7 is 42.86 and gives
  // 43, 6/7 is 85.71 and gives 86, while 1/7 at 14.29 stays 14.
  EXPECT_EQ(run.Progress(), (std::vector<LPARAM>{14, 29, 43, 57, 71, 86, 100}));
}

TEST_F(ExtractionTest, AWorkFolderWithoutTrailingBackslashIsCompleted) {
  ASSERT_TRUE(AppendPackage(OwnExecutable(), ThreeEntries().Serialize(), m_source));
  // The run is constructed directly because Extract passes the fixture's work folder, which
  // already ends in a backslash. If the separator were not added, the script would land beside the
  // folder under a joined name and the check below would not find it.
  const ExtractionRun run(m_source, m_folder / "work");
  EXPECT_EQ(run.Result(), 0);
  EXPECT_EQ(ReadFileBytes(m_script), ThreeEntries().Script());
}

TEST_F(ExtractionTest, WithoutAWorkFolderItIs104AndWritesNothingIntoTheCurrentFolder) {
  ASSERT_TRUE(AppendPackage(OwnExecutable(), ThreeEntries().Serialize(), m_source));
  const std::string current = m_folder / "current\\";
  ASSERT_TRUE(::CreateDirectoryA(current.c_str(), nullptr));
  char previous[MAX_PATH] = {};
  ASSERT_NE(::GetCurrentDirectoryA(MAX_PATH, previous), 0u);
  ASSERT_TRUE(::SetCurrentDirectoryA(current.c_str()));
  const ExtractionRun run(m_source, "");
  ::SetCurrentDirectoryA(previous);
  ExpectFramed(run);
  EXPECT_EQ(run.Result(), code::kExtractCreate);
  WIN32_FIND_DATAA found;
  CFindHandle search(::FindFirstFileA((current + "*").c_str(), &found));
  std::vector<std::string> written;
  if (search.IsValid()) {
    do {
      if (std::string(found.cFileName) != "." && std::string(found.cFileName) != "..")
        written.push_back(found.cFileName);
    } while (::FindNextFileA(search.Get(), &found));
  }
  EXPECT_EQ(written, std::vector<std::string>{});
}

TEST_F(ExtractionTest, AMissingWorkFolderIsCreated) {
  ASSERT_TRUE(AppendPackage(OwnExecutable(), ThreeEntries().Serialize(), m_source));
  // Neither of the two levels exists yet, so creating just the last one would not be enough.
  const ExtractionRun run(m_source, m_folder / "new\\deeper\\");
  EXPECT_EQ(run.Result(), 0);
  EXPECT_EQ(ReadFileBytes(m_folder / "new\\deeper\\orbapatch.dat"), ThreeEntries().Script());
}

TEST_F(ExtractionTest, ReadOnlyScriptAndEntryFileAreOverwritten) {
  ASSERT_TRUE(WriteFileText(m_script, "a stale and read-only script from an earlier run"));
  // The name is that of the compressed entry, so the job has to get past the read-only attribute
  // to write this file and must still be able to delete it afterwards.
  ASSERT_TRUE(WriteFileText(m_work + "second.bin", "a read-only file with an entry's name"));
  ASSERT_TRUE(SetReadOnly(m_script));
  ASSERT_TRUE(SetReadOnly(m_work + "second.bin"));
  const ExtractionRun run = Extract(ThreeEntries());
  EXPECT_EQ(run.Result(), 0);
  EXPECT_EQ(ReadFileBytes(m_script), ThreeEntries().Script());
  EXPECT_FALSE(FileExists(m_work + "second.bin"));
}

TEST_F(ExtractionTest, AStaleScriptIsDeletedEvenWhenThePackageIsBad) {
  ASSERT_TRUE(WriteFileText(m_script, "stale"));
  Package package = ThreeEntries();
  package.signature = 0x4B42;
  // The directory signature is wrong, so this run makes no script of its own. The old one must
  // already be gone by then, or a failed run would leave behind a script that looks like its
  // result.
  EXPECT_EQ(Extract(package).Result(), code::kExtractFormat);
  EXPECT_FALSE(FileExists(m_script));
}

TEST_F(ExtractionTest, AMissingSourceIs100) {
  const ExtractionRun run(m_folder / "missing.exe", m_work);
  // Even a source that cannot be opened gets the handshake first and then a single final message.
  ExpectFramed(run);
  EXPECT_EQ(run.Result(), code::kExtractOpenSelf);
}

TEST_F(ExtractionTest, AFolderOnTheEntrysPathThatIsAFileIs104) {
  ASSERT_TRUE(WriteFileText(m_work + "data", "a file, not a folder"));
  Package package;
  package.entries = {StoredEntry("data\\inside.txt", Text("x"))};
  EXPECT_EQ(Extract(package).Result(), code::kExtractCreate);
  // The file in the way must survive with its content; the job may not replace it with a folder.
  EXPECT_EQ(ReadFileBytes(m_work + "data"), Text("a file, not a folder"));
  ExpectReleased();
}

TEST_F(ExtractionTest, AScriptThatCannotBeCreatedIs104) {
  // A folder with the script's name can be neither deleted as a file nor opened for writing as
  // one.
  ASSERT_TRUE(::CreateDirectoryA(m_script.c_str(), nullptr));
  EXPECT_EQ(Extract(ThreeEntries()).Result(), code::kExtractCreate);
}

// A package fault, the code it must end with, and what the script must hold afterwards.
struct FaultCase {
  const char* name;
  // Changes a good package in place before it is serialized, so a row describes just its own
  // fault.
  std::function<void(Package&)> spoil;
  int expected;
  // 0 differs from -1: the script exists but is empty, because the job had created it before the
  // first entry failed.
  int entriesInScript;  // -1: no script at all
};

const FaultCase kFormatFaults[] = {
    {"WrongDirectorySignature", [](Package& p) { p.signature = 0x4141; }, code::kExtractFormat, -1},
    {"DirectoryHeaderSize12", [](Package& p) { p.headerSize = 12; }, code::kExtractFormat, -1},
    {"WrongEntrySignature", [](Package& p) { p.entries[1].signature = 0x4B47; }, code::kExtractFormat, 1},
    {"NameLengthZeroOfAStoredEntry", [](Package& p) { p.entries[0].nameLength = 0; }, code::kExtractFormat, 0},
    {"NameLengthZeroOfACompressedEntry", [](Package& p) { p.entries[1].nameLength = 0; }, code::kExtractFormat, 1},
    {"CorruptContainer", [](Package& p) { p.entries[1].payload[14] = 0x07; }, code::kExtractDecode, 1},
    {"ContainerThatOnlyLibdeflateWouldDecode", [](Package& p) { p.entries[1].payload = LaxContainer(); },
     code::kExtractDecode, 1},
    {"ContainerShorterThanItsHeaderSays",
     [](Package& p) {
       p.entries[1].payload.pop_back();
       p.entries[1].dataSize = p.entries[1].payload.size();
     },
     code::kExtractDecode, 1},
    {"CompressedEntryThatIsNoContainer", [](Package& p) { p.entries[2].stored = false; }, code::kExtractDecode, 2},
    {"CompressedEntryWithNoData",
     [](Package& p) {
       p.entries[2].stored = false;
       p.entries[2].payload.clear();
     },
     code::kExtractDecode, 2},
};

// GoogleTest finds this overload by argument type and prints the row's name in failure messages in
// place of the raw bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class PackageFaultTest : public ExtractionTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(PackageFaultTest, EndsWithItsCode) {
  Package package = ThreeEntries();
  GetParam().spoil(package);
  const ExtractionRun run = Extract(package);
  ExpectFramed(run);
  EXPECT_EQ(run.Result(), GetParam().expected);
  // The negative case has to be split off first: -1 converted to a size for resize below would
  // become a huge number.
  if (GetParam().entriesInScript < 0) {
    EXPECT_FALSE(FileExists(m_script));
  } else {
    // Built anew because the other package is spoiled. For CorruptContainer the count is 1, so the
    // script must equal the first entry alone and one progress message must have been sent.
    Package done = ThreeEntries();
    done.entries.resize(GetParam().entriesInScript);
    EXPECT_EQ(ReadFileBytes(m_script), done.Script());
    EXPECT_EQ(run.Progress().size(), static_cast<size_t>(GetParam().entriesInScript));
  }
  ExpectReleased();
}

// The row names become part of the test names, so they must be unique and consist of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Cases, PackageFaultTest, ::testing::ValuesIn(kFormatFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// Cut points in the serialized two-entry package below: every one ends in 101. The trailer still
// follows the cut, so each cut leaves more than its 4 bytes missing from the read it falls in.
struct CutCase {
  const char* name;
  size_t keep;  // bytes of the package kept; 0 means all but the last 5
};

Package TwoEntries() {
  Package package;
  package.entries = {StoredEntry("stored.txt", RandomBytes(300, 4)),
                     CompressedEntry("packed.bin", RandomBytes(5000, 5))};
  return package;
}

// The offsets add up to 34 for the first name, 44 for its data, 344 for the second header and 378
// for the compressed data.
constexpr size_t kFirst = 10;                   // first entry header
constexpr size_t kFirstName = kFirst + 24;      // "stored.txt"
constexpr size_t kFirstData = kFirstName + 10;  // 300 bytes
constexpr size_t kSecond = kFirstData + 300;
constexpr size_t kSecondData = kSecond + 24 + 10;

const CutCase kCuts[] = {
    {"InTheDirectoryHeader", 5},
    {"BeforeTheFirstEntry", kFirst},
    {"InAnEntryHeader", kFirst + 11},
    {"InAName", kFirstName + 4},
    {"InStoredData", kFirstData + 200},
    {"BeforeTheSecondEntry", kSecond},
    {"InCompressedData", kSecondData + 100},
    {"FiveBytesShortOfTheEnd", 0},
};

void PrintTo(const CutCase& c, std::ostream* out) { *out << c.name; }

class CutPackageTest : public ExtractionTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CutPackageTest, EndsIn101) {
  Bytes bytes = TwoEntries().Serialize();
  // Cutting 5 bytes leaves the last read one byte short once the 4-byte trailer has moved up;
  // cutting 4 would let the trailer fill the gap unnoticed.
  bytes.resize(GetParam().keep == 0 ? bytes.size() - 5 : GetParam().keep);
  const ExtractionRun run = ExtractBytes(bytes);
  ExpectFramed(run);
  EXPECT_EQ(run.Result(), code::kExtractRead);
  // The first entry is complete from byte 344 on, so the cuts there and later report it once, as
  // does the cut near the end, whose 0 has to be tested separately.
  EXPECT_EQ(run.Progress().size(), GetParam().keep >= kSecond || GetParam().keep == 0 ? 1u : 0u);
  ExpectReleased();
}

INSTANTIATE_TEST_SUITE_P(Cases, CutPackageTest, ::testing::ValuesIn(kCuts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExtractionTest, AFileCutAnywhereEndsInAnExtractionCode) {
  // Cut with its trailer: the last four bytes left are taken for the offset, whatever they are.
  ASSERT_TRUE(AppendPackage(OwnExecutable(), TwoEntries().Serialize(), m_source));
  const Bytes whole = ReadFileBytes(m_source);
  const size_t packageSize = TwoEntries().Serialize().size() + archive::kTrailerSize;
  // The extra 64 bytes carry the cuts past the start of the package into the executable in front
  // of it.
  for (size_t cut = 1; cut <= packageSize + 64; cut += 37) {
    SCOPED_TRACE("cut " + std::to_string(cut));
    ASSERT_TRUE(WriteFileBytes(m_source, Bytes(whole.begin(), whole.end() - cut)));
    const ExtractionRun run(m_source, m_work);
    ExpectFramed(run);
    // The offset comes from arbitrary bytes, so the exact code cannot be predicted; the check is
    // for the range from the read error to the decoding error, which leaves out success.
    EXPECT_GE(run.Result(), code::kExtractRead);
    EXPECT_LE(run.Result(), code::kExtractDecode);
  }
}

TEST_F(ExtractionTest, AFileShorterThanItsTrailerIs101) {
  ASSERT_TRUE(WriteFileBytes(m_source, {0x01, 0x02, 0x03}));
  const ExtractionRun run(m_source, m_work);
  EXPECT_EQ(run.Result(), code::kExtractRead);
}

TEST_F(ExtractionTest, APackageOffsetPastTheEndIs101) {
  Bytes file = ReadFileBytes(OwnExecutable());
  // Read low byte first this is 0x7FFFFFF0, an offset of nearly 2 GB that is still positive as a
  // signed 32-bit number, so it has to be caught by the end of the file and not by its sign.
  const Bytes trailer = {0xF0, 0xFF, 0xFF, 0x7F};
  file.insert(file.end(), trailer.begin(), trailer.end());
  ASSERT_TRUE(WriteFileBytes(m_source, file));
  const ExtractionRun run(m_source, m_work);
  EXPECT_EQ(run.Result(), code::kExtractRead);
}

// Names that would leave the work folder, or not fit a path; each is refused with 103 before
// anything is written for it. The folder given is the test's temporary folder, the work
// folder's parent.
struct RefusedName {
  const char* name;
  // A function and not a fixed string, because the absolute names contain the temporary folder,
  // which is known only once the test runs.
  std::function<std::string(const std::string& parent)> make;
};

// The drive rows split the parent path after its first two characters: the drive and colon alone
// give a drive-relative name, the rest without them a root-relative one. Length260 is the shortest
// length refused as a name; the test for 259 below covers the other side of that limit.
const RefusedName kRefusedNames[] = {
    {"DriveAbsolute", [](const std::string& parent) { return parent + "escaped.txt"; }},
    {"DriveRelative", [](const std::string& parent) { return parent.substr(0, 2) + "escaped.txt"; }},
    {"RootRelative", [](const std::string& parent) { return parent.substr(2) + "escaped.txt"; }},
    {"Unc", [](const std::string&) { return std::string("\\\\localhost\\share\\escaped.txt"); }},
    {"DevicePath", [](const std::string& parent) { return "\\\\?\\" + parent + "escaped.txt"; }},
    {"ParentFolder", [](const std::string&) { return std::string("..\\escaped.txt"); }},
    {"ParentFolderFurtherIn", [](const std::string&) { return std::string("sub\\..\\..\\escaped.txt"); }},
    {"ParentFolderWithSlashes", [](const std::string&) { return std::string("sub/../../escaped.txt"); }},
    {"ParentFolderWithATrailingBlank", [](const std::string&) { return std::string(".. \\escaped.txt"); }},
    {"AlternateDataStream", [](const std::string&) { return std::string("first.txt:hidden"); }},
    {"Length260", [](const std::string&) { return std::string(260, 'n'); }},
    {"Length1000", [](const std::string&) { return std::string(1000, 'n'); }},
    {"LongestLengthField", [](const std::string&) { return std::string(0x7FFF, 'n'); }},
};

void PrintTo(const RefusedName& c, std::ostream* out) { *out << c.name; }

class RefusedNameTest : public ExtractionTest, public ::testing::WithParamInterface<RefusedName> {};

TEST_P(RefusedNameTest, Is103AndNothingIsWrittenForIt) {
  Package package = ThreeEntries();
  package.entries[1] = StoredEntry(GetParam().make(m_folder.Path()), Text("must not be written anywhere"));
  const ExtractionRun run = Extract(package);
  ExpectFramed(run);
  EXPECT_EQ(run.Result(), code::kExtractFormat);
  // The bad name is in the second of three entries, so the first is reported at 33 and the third
  // is never reached.
  EXPECT_EQ(run.Progress(), std::vector<LPARAM>{33});
  Package first = ThreeEntries();
  first.entries.resize(1);
  EXPECT_EQ(ReadFileBytes(m_script), first.Script());
  // The listing covers the parent of the work folder, where most of these names point, so an
  // escaped file would show up here, as would a folder created for a refused name.
  EXPECT_EQ(ListTree(m_folder.Path()), (Names{"source.exe", "work\\", "work\\orbapatch.dat"}));
  ExpectReleased();
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedNameTest, ::testing::ValuesIn(kRefusedNames),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExtractionTest, ANameOf259BytesIsANameButItsPathIsTooLong) {
  Package package;
  package.entries = {StoredEntry(std::string(259, 'n'), Text("x"))};
  // One character less than the refused 260 passes the name check, so the failure comes later,
  // when the work folder in front makes the full path too long: 104 and not 103.
  EXPECT_EQ(Extract(package).Result(), code::kExtractCreate);
}

TEST_F(ExtractionTest, CancelAtTheGoAheadStopsBeforeTheScriptIsMade) {
  ExtractionOptions options;
  options.cancelAtGoAhead = true;
  const ExtractionRun run = Extract(ThreeEntries(), options);
  ExpectFramed(run);
  EXPECT_EQ(run.Messages(), (std::vector<ExtractionRun::Message>{{0, 0}, {3, 1}}));
  EXPECT_FALSE(FileExists(m_script));
  ExpectReleased();
}

TEST_F(ExtractionTest, CancelIsSeenRightAfterTheSourceIsOpened) {
  Package package = ThreeEntries();
  package.signature = 0x4141;  // would be 103 if the header were read first
  ExtractionOptions options;
  options.cancelAtGoAhead = true;
  EXPECT_EQ(Extract(package, options).Result(), code::kCancelled);
}

TEST_F(ExtractionTest, CancelCannotHideThatTheSourceIsMissing) {
  ExtractionOptions options;
  options.cancelAtGoAhead = true;
  // Together with the test above this fixes the order of steps: open the source, look for a
  // cancel, then read the directory header.
  EXPECT_EQ(ExtractionRun(m_folder / "missing.exe", m_work, options).Result(), code::kExtractOpenSelf);
}

// An entry big enough that the job spends a while between creating its entry file and deleting it.
Package BigFirstEntry() {
  Package package;
  package.entries = {CompressedEntry("big.bin", Bytes(32 * 1024 * 1024, 0x5A), 9),
                     StoredEntry("second.txt", Text("second"))};
  return package;
}

TEST_F(ExtractionTest, ACancelDuringAnEntryTakesEffectOnceItIsComplete) {
  bool requested = false;
  ExtractionOptions options;
  const std::string entryFile = m_work + "big.bin";
  // The callback is called repeatedly while the job runs. The entry file's presence shows that the
  // entry is under way, and the flag makes sure the cancel is requested just once.
  options.whileRunning = [&](CExtractionWorker& worker) {
    if (!requested && FileExists(entryFile)) {
      worker.RequestCancel();
      requested = true;
    }
  };
  const Package package = BigFirstEntry();
  const ExtractionRun run = Extract(package, options);
  // Without this a run too fast to be caught would fail later with a misleading message mismatch.
  ASSERT_TRUE(requested) << "the entry file was never seen";
  ExpectFramed(run);
  // The finished entry would have been {1, 50}; the cancel is noticed before that message is sent.
  EXPECT_EQ(run.Messages(), (std::vector<ExtractionRun::Message>{{0, 0}, {3, 1}})) << "no progress for the entry";
  EXPECT_EQ(ReadFileBytes(m_script), package.entries[0].data);
  EXPECT_EQ(ListTree(m_work), Names{"orbapatch.dat"});
}

TEST_F(ExtractionTest, AnEntryFileCarriesTheEntrysTimes) {
  // The entry file exists only for a moment: it is opened as soon as the job has closed it,
  // sharing deletion so that the job can still delete it.
  bool seen = false;
  FILETIME creation = {}, lastAccess = {}, lastWrite = {};
  ExtractionOptions options;
  const std::string entryFile = m_work + "big.bin";
  options.whileRunning = [&](CExtractionWorker&) {
    // One good look is enough; opening the file again would only delay its removal, since a
    // deleted file stays until its last handle is closed.
    if (seen) return;
    CHandle file(::CreateFileA(entryFile.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // An open that fails just means the file is not there yet or still in use, so the next call
    // tries again.
    if (file.IsValid()) seen = ::GetFileTime(file.Get(), &creation, &lastAccess, &lastWrite) != FALSE;
  };
  const ExtractionRun run = Extract(BigFirstEntry(), options);
  EXPECT_EQ(run.Result(), 0);
  ASSERT_TRUE(seen) << "the closed entry file was never seen";
  // The high half is widened to 64 bits before the shift, because shifting a 32-bit value by 32 is
  // undefined.
  const auto asNumber = [](const FILETIME& time) { return (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime; };
  // Wine gives back the last-write time as the creation time, so the creation time set from the
  // entry cannot be seen here.
  EXPECT_EQ(asNumber(lastWrite), kDefaultLastWriteTime);
  EXPECT_EQ(asNumber(lastAccess), kDefaultLastWriteTime);
  EXPECT_EQ(ListTree(m_work), Names{"orbapatch.dat"}) << "deleted all the same";
}

TEST_F(ExtractionTest, EveryPathReleasesItsFilesAndMemory) {
  // The sources include a run that succeeds, one that stops while decoding and one that stops at a
  // refused name, so the early exits are measured along with the normal end.
  Package corrupt = ThreeEntries();
  corrupt.entries[1].payload[14] = 0x07;
  Package refused = ThreeEntries();
  refused.entries[2].name = "..\\x";
  Bytes cut = ThreeEntries().Serialize();
  cut.resize(cut.size() - 3);
  const std::vector<Bytes> packages = {ThreeEntries().Serialize(), corrupt.Serialize(), refused.Serialize(), cut};
  std::vector<std::string> sources;
  for (size_t i = 0; i < packages.size(); ++i) {
    sources.push_back(m_folder / ("source" + std::to_string(i) + ".exe"));
    ASSERT_TRUE(AppendPackage(OwnExecutable(), packages[i], sources.back()));
  }
  const auto round = [&] {
    // Each run is a temporary destroyed at the end of its statement, so whatever remains
    // afterwards was left behind by the job or its runner.
    for (const auto& source : sources) ExtractionRun(source, m_work);
  };
  // What is allocated once on first use is in place after these rounds and does not count as
  // growth in the comparison.
  round();
  round();
  const ResourceCensus before = ResourceCensus::Take();
  // A single handle or block lost per round would show up as a difference of five.
  for (int i = 0; i < 5; ++i) round();
  const ResourceCensus after = ResourceCensus::Take();
  EXPECT_EQ(after.handles, before.handles);
  // Guards against a census that counts nothing, for which the equality above would hold at 0 on
  // both sides.
  EXPECT_GT(before.handles, 0u) << "handles are counted";
  EXPECT_EQ(after.heapBlocks, before.heapBlocks);
}

}  // namespace
