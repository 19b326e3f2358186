// The path for large files: pairs pushed onto it by a small memory budget rebuild their new form
// through the tool's applier, the budget holds for the whole process, progress is told by
// phase, and forms of 4 GiB or more are refused by name with nothing written.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "delta.h"
#include "diff_applier.h"

namespace delta {
namespace {

// Drives the encoder through its two entry points: MakeDifference on forms in memory and
// WriteDifference on files in a temporary folder. MakePair gives the in-memory tests their seeded
// old and new forms, while WriteLargePair writes its pair to disk piece by piece, so that the
// test's own memory hardly counts in the measured peak. The memory budget in the options decides
// the path, and the tests then look at the rebuilt form, the size of the difference, the peak
// memory, the progress reports or the refusal and the files left behind.
constexpr size_t kMiB = size_t(1) << 20;
// Below what the whole-file encoder would need for these pairs, so they take the large-file path.
constexpr uint64_t kSmallBudget = 96 * kMiB;

mkupdate::Bytes RandomBytes(std::mt19937& rng, size_t size) {
  mkupdate::Bytes out(size);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

enum class Form { kInsertedAndChanged, kMovedBlocks, kRuns, kIdentical, kUnrelated, kEmptyNew, kEmptyOld, kTruncated };

struct PairCase {
  const char* name;
  Form form;
  size_t oldSize;
  size_t largestDiff;  // the difference file must not be larger
};

void Splice(mkupdate::Bytes& data, size_t at, const mkupdate::Bytes& piece) {
  data.insert(data.begin() + at, piece.begin(), piece.end());
}

void MakePair(const PairCase& c, mkupdate::Bytes& oldData, mkupdate::Bytes& newData) {
  // Seeded anew on each call, so the same form and size give the same pair. The name and the size
  // limit of the case are not read here, which is why some tests pass an empty name and 0.
  std::mt19937 rng(41);
  oldData = RandomBytes(rng, c.oldSize);
  switch (c.form) {
    case Form::kInsertedAndChanged:
      newData = oldData;
      Splice(newData, newData.size() / 2, RandomBytes(rng, 300000));
      for (int i = 0; i < 10; ++i) {
        mkupdate::Bytes change = RandomBytes(rng, 64);
        // The start is drawn below size - 64, so the 64 bytes stay inside the form. Changes may
        // overlap or fall into the inserted piece, so 640 changed bytes is the most, not an exact
        // count.
        std::copy(change.begin(), change.end(), newData.begin() + rng() % (newData.size() - 64));
      }
      break;
    case Form::kMovedBlocks:
      // Counts 7 down to 0, so the new form holds the eighths of the old one in reverse order. 6
      // MiB divides evenly into blocks of 768 KiB, so nothing is lost.
      for (size_t block = 8; block-- > 0;) {
        size_t from = oldData.size() / 8 * block;
        newData.insert(newData.end(), oldData.begin() + from, oldData.begin() + from + oldData.size() / 8);
      }
      break;
    case Form::kRuns:
      // Needs an old form of at least 3,000,000 bytes. The run of 2,000,000 zeros in it is longer
      // than the 800,000 added to the new form below, so the added run can be copied from there.
      std::fill(oldData.begin() + 1000000, oldData.begin() + 3000000, 0);
      newData = oldData;
      std::fill(newData.begin() + 100000, newData.begin() + 900000, 0);  // a run the old form has too
      break;
    case Form::kIdentical:
      newData = oldData;
      break;
    case Form::kUnrelated:
      newData = RandomBytes(rng, 2 * kMiB);
      break;
    case Form::kEmptyNew:
      break;
    case Form::kEmptyOld:
      newData = RandomBytes(rng, kMiB);
      break;
    case Form::kTruncated:
      // Cut at both ends, so what is left is one stretch of the old form that starts at offset
      // 12,345.
      newData.assign(oldData.begin() + 12345, oldData.end() - 777);
      break;
  }
}

class LargeFilePath : public ::testing::TestWithParam<PairCase> {};

TEST_P(LargeFilePath, RebuildsTheNewFormThroughTheApplier) {
  const PairCase& c = GetParam();
  mkupdate::Bytes oldData, newData;
  MakePair(c, oldData, newData);
  DifferenceOptions options;
  // Set for each case, so that the pair takes the large-file path despite its modest size.
  options.memoryBudget = kSmallBudget;
  mkupdate::Bytes diffFile;
  mkupdate::Status status =
      MakeDifference(oldData, newData, DifferenceTarget{"assets.pak", 0x01D9000000000000ull}, options, diffFile);
  ASSERT_TRUE(status.ok()) << status.message();
  mkupdate::Bytes rebuilt;
  status = ApplyDifferenceFile(diffFile, oldData, rebuilt);
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_TRUE(rebuilt == newData);
  EXPECT_LE(diffFile.size(), c.largestDiff);
}

// The limits follow from the command sizes. A literal command adds one code byte to at most 246
// bytes, so 2 MiB of unrelated bytes cost 2,097,152 / 246 = 8,525 codes, and the 100 on top are
// for the short last command, the end code and the header. Eight moved blocks need eight copies of
// at most 9 bytes each, 72 of the 200 allowed.
INSTANTIATE_TEST_SUITE_P(
    Cases, LargeFilePath,
    ::testing::Values(
        // 300,000 inserted bytes and 640 changed ones, one code byte per 246 literals, a few copies.
        PairCase{"InsertedAndChanged", Form::kInsertedAndChanged, 6 * kMiB, 303000},
        PairCase{"MovedBlocks", Form::kMovedBlocks, 6 * kMiB, 200},
        PairCase{"RunsOfOneByte", Form::kRuns, 6 * kMiB, 1000}, PairCase{"Identical", Form::kIdentical, 6 * kMiB, 100},
        PairCase{"Unrelated", Form::kUnrelated, 6 * kMiB, 2 * kMiB + 2 * kMiB / 246 + 100},
        PairCase{"EmptyNew", Form::kEmptyNew, 6 * kMiB, 100},
        PairCase{"EmptyOld", Form::kEmptyOld, 0, kMiB + kMiB / 246 + 100},
        PairCase{"Truncated", Form::kTruncated, 6 * kMiB, 100}),
    [](const ::testing::TestParamInfo<PairCase>& info) { return info.param.name; });

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "delta-test-XXXXXX").string();
    // mkdtemp writes the final name into the string it is given, so the path is taken after the
    // call, and it stays empty when no folder was made.
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    // The overload with an error code does not throw, so a failed removal cannot end the test
    // program from within a destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  bool Empty() const { return std::filesystem::is_empty(path_); }

 private:
  std::string path_;
};

// Writes size random bytes from rng, a mebibyte at a time, so the test holds little itself.
void WriteRandom(std::FILE* file, std::mt19937& rng, size_t size) {
  mkupdate::Bytes piece;
  while (size > 0) {
    // The last piece is shorter when the size is not a whole number of MiB.
    piece = RandomBytes(rng, std::min(size, kMiB));
    std::fwrite(piece.data(), 1, piece.size(), file);
    size -= piece.size();
  }
}

// Old: 64 MiB of random bytes; new: the same with 2 MiB inserted in the middle.
void WriteLargePair(const std::string& oldPath, const std::string& newPath) {
  std::mt19937 rng(5);
  std::FILE* old = std::fopen(oldPath.c_str(), "wb");
  WriteRandom(old, rng, 64 * kMiB);
  std::fclose(old);
  // The old file is read back from disk instead of being kept, because 64 MiB held here would
  // count towards the peak that the budget test measures.
  std::FILE* in = std::fopen(oldPath.c_str(), "rb");
  std::FILE* out = std::fopen(newPath.c_str(), "wb");
  mkupdate::Bytes piece(kMiB);
  for (int i = 0; i < 64; ++i) {
    // Comes before the 33rd piece is copied, so the insertion starts at exactly 32 MiB and the new
    // file is 66 MiB long. The generator runs on from the old file's bytes.
    if (i == 32) WriteRandom(out, rng, 2 * kMiB);
    size_t n = std::fread(piece.data(), 1, piece.size(), in);
    std::fwrite(piece.data(), 1, n, out);
  }
  std::fclose(in);
  std::fclose(out);
}

TEST(LargeFileBudget, PeakResidentMemoryStaysWithinTheBudget) {
  TempFolder folder;
  WriteLargePair(folder / "old.pak", folder / "new.pak");
  // Less than the two forms together: their mapped pages have to be given back on the way.
  constexpr uint64_t kBudget = 96 * kMiB;
  DifferenceOptions options;
  options.memoryBudget = kBudget;
  mkupdate::Status status = WriteDifference(folder / "old.pak", folder / "new.pak", DifferenceTarget{"new.pak", 0},
                                            options, folder / "pak.diff");
  ASSERT_TRUE(status.ok()) << status.message();
  rusage usage{};
  ASSERT_EQ(getrusage(RUSAGE_SELF, &usage), 0);
  // Linux gives ru_maxrss in KiB, hence the factor. It is the peak since the process started, so
  // whatever ran earlier in the same process counts too.
  EXPECT_LE(uint64_t(usage.ru_maxrss) * 1024, kBudget);
  // The inserted 2 MiB need 8,525 code bytes at 246 literals each. The allowance of 2,097,152 /
  // 200 = 10,485 leaves about 1,960 bytes for the copies, the header and a few literals more.
  EXPECT_LT(std::filesystem::file_size(folder / "pak.diff"), 2 * kMiB + 2 * kMiB / 200);
  // No partial output may stay next to the finished file.
  EXPECT_FALSE(std::filesystem::exists(folder / "pak.diff.part"));
}

TEST(LargeFileBudget, TooSmallABudgetIsRefusedWithWhatItNeeds) {
  TempFolder folder;
  WriteLargePair(folder / "old.pak", folder / "new.pak");
  DifferenceOptions options;
  options.memoryBudget = 16 * kMiB;
  mkupdate::Status status = WriteDifference(folder / "old.pak", folder / "new.pak", DifferenceTarget{"new.pak", 0},
                                            options, folder / "pak.diff");
  ASSERT_FALSE(status.ok());
  // The refusal has to tell the caller how much would be enough, not just that the budget is too
  // small.
  EXPECT_NE(status.message().find("give at least"), std::string::npos) << status.message();
  EXPECT_NE(status.message().find(folder / "old.pak"), std::string::npos) << status.message();
  EXPECT_FALSE(std::filesystem::exists(folder / "pak.diff"));
  EXPECT_FALSE(std::filesystem::exists(folder / "pak.diff.part"));
}

struct ProgressCase {
  const char* name;
  uint64_t budget;  // 0: the default, where the pair is searched whole
};

class Progress : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(Progress, EveryPhaseIsToldInOrderAndTheWholeRisesThroughThem) {
  mkupdate::Bytes oldData, newData;
  MakePair(PairCase{"", Form::kInsertedAndChanged, 6 * kMiB, 0}, oldData, newData);
  std::vector<DifferencePhase> phases;
  std::vector<int> phaseStarts;  // the whole's per mille at each phase's first report
  int last = 0;
  bool fell = false;
  DifferenceOptions options;
  options.memoryBudget = GetParam().budget;
  options.progress = [&](const DifferenceProgress& p) {
    // A phase is added whenever it differs from the one before, so going back to an earlier phase
    // would add a fifth entry and fail the comparison with the expected four.
    if (phases.empty() || phases.back() != p.phase) {
      phases.push_back(p.phase);
      phaseStarts.push_back(p.perMille);
    }
    // Stays true once set, so a single step back or a value outside 0 to 1000 is still seen after
    // the run. Equal values in a row are allowed.
    fell = fell || p.perMille < last || p.phasePerMille < 0 || p.phasePerMille > 1000;
    last = p.perMille;
  };
  mkupdate::Bytes diffFile;
  ASSERT_TRUE(MakeDifference(oldData, newData, DifferenceTarget{"a.pak", 0}, options, diffFile).ok());
  EXPECT_FALSE(fell);
  EXPECT_EQ(last, 1000);
  EXPECT_EQ(phases, (std::vector<DifferencePhase>{DifferencePhase::kIndexing, DifferencePhase::kSearching,
                                                  DifferencePhase::kEncoding, DifferencePhase::kProving}));
  // The start of each phase must lie strictly above the previous one, so no phase may pass without
  // moving the whole.
  for (size_t i = 1; i < phaseStarts.size(); ++i) EXPECT_LT(phaseStarts[i - 1], phaseStarts[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(Paths, Progress,
                         ::testing::Values(ProgressCase{"WholeFile", 0}, ProgressCase{"LargeFile", kSmallBudget}),
                         [](const ::testing::TestParamInfo<ProgressCase>& info) { return info.param.name; });

TEST(LargeFileOutput, SameInputGivesTheSameBytes) {
  mkupdate::Bytes oldData, newData;
  MakePair(PairCase{"", Form::kInsertedAndChanged, 6 * kMiB, 0}, oldData, newData);
  DifferenceOptions options;
  options.memoryBudget = kSmallBudget;
  mkupdate::Bytes first, second;
  ASSERT_TRUE(MakeDifference(oldData, newData, DifferenceTarget{"a.pak", 0}, options, first).ok());
  ASSERT_TRUE(MakeDifference(oldData, newData, DifferenceTarget{"a.pak", 0}, options, second).ok());
  // Both runs get the same options, the small budget included, so this covers the large-file path.
  EXPECT_TRUE(first == second);
}

struct TooLargeCase {
  const char* name;
  bool oldIsLarge;
};

class FourGiBForm : public ::testing::TestWithParam<TooLargeCase> {};

TEST_P(FourGiBForm, IsRefusedByNameAndNothingIsWritten) {
  TempFolder folder;
  const std::string large = folder / "huge.pak", small = folder / "small.pak";
  // Sparse: 4 GiB long without taking the disk space.
  std::FILE* file = std::fopen(large.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  // 4 GiB is 4,294,967,296, one more than a 32-bit size can hold, so this is the smallest length
  // that must be refused. The cast comes before the shift because 4 << 30 does not fit an int.
  ASSERT_EQ(ftruncate(fileno(file), off_t(4) << 30), 0);
  std::fclose(file);
  file = std::fopen(small.c_str(), "wb");
  std::fputs("small", file);
  std::fclose(file);
  const bool oldIsLarge = GetParam().oldIsLarge;
  // The same two files serve both cases; they change places, and the other form is just five bytes
  // long.
  mkupdate::Status status = WriteDifference(oldIsLarge ? large : small, oldIsLarge ? small : large,
                                            DifferenceTarget{"huge.pak", 0}, DifferenceOptions(), folder / "out.diff");
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.message().find(large), std::string::npos) << status.message();
  EXPECT_NE(status.message().find("below 4 GiB"), std::string::npos) << status.message();
  // Besides the path, the message must say which of the two forms is too large.
  EXPECT_NE(status.message().find(oldIsLarge ? "old" : "new"), std::string::npos) << status.message();
  EXPECT_FALSE(std::filesystem::exists(folder / "out.diff"));
  // The refusal must leave neither the output nor its partial file.
  EXPECT_FALSE(std::filesystem::exists(folder / "out.diff.part"));
}

INSTANTIATE_TEST_SUITE_P(Cases, FourGiBForm, ::testing::Values(TooLargeCase{"Old", true}, TooLargeCase{"New", false}),
                         [](const ::testing::TestParamInfo<TooLargeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace delta
