#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "diff/command_stream.h"
#include "framework/handles.h"
#include "tests/diff/progress_recorder.h"
#include "tests/support/diff_builder.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr uint32_t kBlock = CCommandStream::kViewSize;
// Two full views and a short third one of 100 bytes.
constexpr uint32_t kOldSize = 2 * kBlock + 100;

// A piece of the expected result: bytes of the old form, or literal bytes.
struct Part {
  // Offset and length count only when length is above 0; otherwise the part is its literal.
  uint32_t offset;
  uint32_t length;
  ByteVector literal;
};
Part Old(uint32_t offset, uint32_t length) { return {offset, length, {}}; }
Part Lit(const std::string& text) { return {0, 0, ByteVector(text.begin(), text.end())}; }

struct StreamCase {
  const char* name;
  ByteVector stream;
  int expectedCode;
  std::vector<Part> expected;
  int viewMaps;   // views of the old file mapped
  int viewStart;  // where the last one began; -1: none mapped
};
void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

// Returns a copy, so the stream outlives the temporary builder it was chained on.
ByteVector Stream(const DiffBuilder& builder) { return builder.stream; }

ByteVector Expected(const std::vector<Part>& parts, const ByteVector& old) {
  ByteVector bytes;
  for (const Part& part : parts) {
    // A zero length selects the literal, so an old part of length 0 would add nothing.
    if (part.length > 0) {
      bytes.insert(bytes.end(), old.begin() + part.offset, old.begin() + part.offset + part.length);
    } else {
      bytes.insert(bytes.end(), part.literal.begin(), part.literal.end());
    }
  }
  return bytes;
}

// Files of one interpreter run: the old form, the stream alone, the result.
class StreamFiles {
 public:
  // The old file on disk holds the old form and then extra, which the old size leaves out.
  explicit StreamFiles(const ByteVector& stream, const ByteVector& extra = {}, uint32_t oldSize = kOldSize)
      : m_oldBytes(PatternBytes(oldSize, 7)) {
    // Only the file gets the extra bytes. m_oldBytes keeps the bare old form, and Run passes its
    // size as the old size, so the extra lies on disk but outside the allowed range.
    ByteVector onDisk = m_oldBytes;
    onDisk.insert(onDisk.end(), extra.begin(), extra.end());
    WriteFileBytes(m_folder / "old.bin", onDisk);
    WriteFileBytes(m_folder / "stream.bin", stream);
    m_old.Attach(Open("old.bin", GENERIC_READ, OPEN_EXISTING));
    m_stream.Attach(Open("stream.bin", GENERIC_READ, OPEN_EXISTING));
    // CREATE_ALWAYS makes the file exist, empty, before the run. A stream refused at once
    // therefore still leaves a result to compare, and a test can reopen it with OPEN_EXISTING.
    m_result.Attach(Open("result.bin", GENERIC_WRITE, CREATE_ALWAYS));
  }

  HANDLE Open(const char* name, DWORD access, DWORD disposition) const {
    return ::CreateFileA((m_folder / name).c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  int Run(CCommandStream& interpreter, uint32_t newSize) {
    const int result =
        interpreter.Run(m_stream.Get(), m_old.Get(), static_cast<uint32_t>(m_oldBytes.size()), m_result.Get(), newSize);
    m_result.Close();
    return result;
  }
  ByteVector Result() const { return ReadFileBytes(m_folder / "result.bin"); }

  // Declared first and so destroyed last, after the handles on the files inside it.
  TempFolder m_folder;
  ByteVector m_oldBytes;
  CHandle m_old;
  CHandle m_stream;
  CHandle m_result;
};

class CommandStreamCaseTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(CommandStreamCaseTest, RebuildsOrRefuses) {
  const StreamCase& c = GetParam();
  StreamFiles files(c.stream);
  auto interpreter = std::make_unique<CCommandStream>(nullptr, 0);
  // The new size of 1000 matches none of the results, yet many cases expect kOk: the interpreter
  // does not judge the length of its output. That check shows up one level higher, as kDiffNewSize
  // in the patcher's tests.
  EXPECT_EQ(files.Run(*interpreter, 1000), c.expectedCode);
  const ByteVector expected = Expected(c.expected, files.m_oldBytes);
  // Checked for failing streams too: what was decoded before the failure must have reached the
  // file and the byte count. For example, {2, 'o', 'k', 255} is refused at 255 but leaves "ok".
  EXPECT_EQ(files.Result(), expected);
  EXPECT_EQ(interpreter->BytesWritten(), expected.size());
  EXPECT_EQ(static_cast<int>(interpreter->ViewMaps()), c.viewMaps);
  if (c.viewStart >= 0) {
    EXPECT_EQ(interpreter->ViewStart(), static_cast<uint32_t>(c.viewStart));
  }
}

// 246 is the longest literal a single code can announce; 247 and 248 are refused.
const ByteVector k246(246, 'z');

INSTANTIATE_TEST_SUITE_P(
    Streams, CommandStreamCaseTest,
    ::testing::Values(
        StreamCase{"EndAtOnce", {0}, code::kOk, {}, 0, -1},
        StreamCase{"Copy249", {249, 0x01, 0x02, 0x03, 0}, code::kOk, {Old(0x0102, 3)}, 1, 0},
        StreamCase{"Copy252", {252, 0x00, 0x01, 0x00, 0x00, 0x05, 0}, code::kOk, {Old(0x10000, 5)}, 1, 0},
        StreamCase{"Copy250", {250, 0x12, 0x34, 0x01, 0x00, 0}, code::kOk, {Old(0x1234, 0x100)}, 1, 0},
        StreamCase{"Copy251", {251, 0x00, 0x10, 0x00, 0x00, 0x00, 0x20, 0}, code::kOk, {Old(0x10, 0x20)}, 1, 0},
        StreamCase{"Copy253", {253, 0x00, 0x02, 0x00, 0x01, 0x00, 0x40, 0}, code::kOk, {Old(0x20001, 0x40)}, 1, 0},
        StreamCase{
            "Copy254", {254, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x64, 0}, code::kOk, {Old(0, 0x10064)}, 1, 0},
        StreamCase{"CopyOfTheWholeOldForm",
                   Stream(DiffBuilder().Copy(0, kOldSize).End()),
                   code::kOk,
                   {Old(0, kOldSize)},
                   3,
                   2 * kBlock},
        StreamCase{"Literal", {3, 'a', 'b', 'c', 0}, code::kOk, {Lit("abc")}, 0, -1},
        StreamCase{"LongestLiteral",
                   Stream(DiffBuilder().Literal(k246).End()),
                   code::kOk,
                   {Lit(std::string(246, 'z'))},
                   0,
                   -1},
        StreamCase{"CopyOfLengthZero", {249, 0x00, 0x10, 0x00, 0}, code::kOk, {}, 0, -1},
        StreamCase{"CopyAcrossAViewBoundary",
                   Stream(DiffBuilder().Copy(kBlock - 6, 12).End()),
                   code::kOk,
                   {Old(kBlock - 6, 12)},
                   2,
                   kBlock},
        StreamCase{
            "CopyLongerThanTheOutputBlockAcrossAViewBoundary",
            Stream(DiffBuilder()
                       .Literal({'a'})
                       .Copy(kBlock - CCommandStream::kOutputSize - 3, 2 * CCommandStream::kOutputSize + 5)
                       .Literal({'b'})
                       .End()),
            code::kOk,
            {Lit("a"), Old(kBlock - CCommandStream::kOutputSize - 3, 2 * CCommandStream::kOutputSize + 5), Lit("b")},
            2,
            kBlock},
        // Both views stay held: going back maps nothing.
        StreamCase{"BackAndForthBetweenViews",
                   Stream(DiffBuilder().Copy(2 * kBlock + 1, 7).Copy(5, 9).Copy(2 * kBlock + 50, 3).End()),
                   code::kOk,
                   {Old(2 * kBlock + 1, 7), Old(5, 9), Old(2 * kBlock + 50, 3)},
                   2,
                   0},
        StreamCase{"CopiesFromTheHeldViewMapNothing",
                   Stream(DiffBuilder().Copy(kBlock + 4, 10).Copy(kBlock + 600, 20).Copy(kBlock, 5).End()),
                   code::kOk,
                   {Old(kBlock + 4, 10), Old(kBlock + 600, 20), Old(kBlock, 5)},
                   1,
                   kBlock},
        StreamCase{"CopyUpToTheEndOfTheShortLastBlock",
                   Stream(DiffBuilder().Copy(2 * kBlock + 90, 10).End()),
                   code::kOk,
                   {Old(2 * kBlock + 90, 10)},
                   1,
                   2 * kBlock},
        StreamCase{"CopyOneBytePastTheEnd",
                   Stream(DiffBuilder().Literal({'x'}).Copy(2 * kBlock + 90, 11).End()),
                   code::kDiffWrite,
                   {Lit("x")},
                   0,
                   -1},
        StreamCase{"CopyStartingAtTheEnd", Stream(DiffBuilder().Copy(kOldSize, 1).End()), code::kDiffWrite, {}, 0, -1},
        // Refused before the view is touched: no other view is mapped.
        StreamCase{"CopyRangeThatWrapsIn32Bits",
                   {249, 0x00, 0x00, 0x04, 254, 0xFF, 0xFF, 0xFF, 0xF0, 0x00, 0x00, 0x00, 0x20, 0},
                   code::kDiffWrite,
                   {Old(0, 4)},
                   1,
                   0},
        StreamCase{"Copy251WithFiveOperandBytes", {251, 0x00, 0x00, 0x00, 0x00, 0x01}, code::kDiffStream, {}, 0, -1},
        StreamCase{"Copy249WithTwoOperandBytes", {249, 0x00, 0x00}, code::kDiffStream, {}, 0, -1},
        StreamCase{"Refused247", {247, 0x00, 0x03, 'a', 'b', 'c', 0}, code::kDiffStream, {}, 0, -1},
        StreamCase{"Refused248", {248, 0x00, 0x00, 0x00, 0x01, 'a', 0}, code::kDiffStream, {}, 0, -1},
        StreamCase{"Refused255", {255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, code::kDiffStream, {}, 0, -1},
        StreamCase{"RefusedAfterOutput", {2, 'o', 'k', 255}, code::kDiffStream, {Lit("ok")}, 0, -1},
        StreamCase{"NoEndCode", {2, 'a', 'b'}, code::kDiffStream, {Lit("ab")}, 0, -1},
        StreamCase{"EmptyStream", {}, code::kDiffStream, {}, 0, -1},
        StreamCase{"ShortLiteral", {5, 'a', 'b'}, code::kDiffStream, {}, 0, -1}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

TEST(CommandStreamTest, CopiesStayInsideTheOldSizeWhereTheFileGoesOn) {
  // The file holds more than the old size: the old form ends at the old size all the same.
  const ByteVector tail = {'t', 'a', 'i', 'l'};
  // Ends exactly at the old size, 2 * kBlock + 100, with four more bytes behind it on disk.
  StreamFiles upToTheEnd(DiffBuilder().Copy(2 * kBlock, 100).End().stream, tail);
  auto interpreter = std::make_unique<CCommandStream>(nullptr, 0);
  ASSERT_EQ(upToTheEnd.Run(*interpreter, 100), code::kOk);
  EXPECT_EQ(upToTheEnd.Result(), Expected({Old(2 * kBlock, 100)}, upToTheEnd.m_oldBytes));

  // 90 + 11 is 101, one byte beyond the old size. The file could supply that byte, so only the
  // check against the old size can refuse the copy.
  StreamFiles intoTheTail(DiffBuilder().Copy(2 * kBlock + 90, 11).End().stream, tail);
  interpreter = std::make_unique<CCommandStream>(nullptr, 0);
  EXPECT_EQ(intoTheTail.Run(*interpreter, 100), code::kDiffWrite);
  EXPECT_TRUE(intoTheTail.Result().empty());
}

TEST(CommandStreamTest, TheLeastRecentlyUsedViewGivesWay) {
  // One view more than are held: after views 0 to n-1 and view 0 again, view n replaces view 1,
  // so that view 0 is still held and view 1 must be mapped again.
  constexpr int n = CCommandStream::kViewCount;
  // Touches views 0 to n-1 once each, which costs n maps and fills every slot.
  DiffBuilder builder;
  std::vector<Part> parts;
  for (int view = 0; view < n; ++view) {
    builder.Copy(view * kBlock + 3, 4);
    parts.push_back(Old(view * kBlock + 3, 4));
  }
  // Offset 10 refreshes view 0, n * kBlock + 1 pushes out view 1, 20 finds view 0 still held, and
  // kBlock + 8 maps view 1 again. The uint32_t{} spellings give the braced list a single element
  // type, without which it would not compile.
  for (const uint32_t offset : {uint32_t{10}, n * kBlock + 1, uint32_t{20}, kBlock + 8}) {
    builder.Copy(offset, 2);
    parts.push_back(Old(offset, 2));
  }
  // One view more than fits, so that view n lies wholly inside the old form.
  StreamFiles files(builder.End().stream, {}, (n + 1) * kBlock);
  auto interpreter = std::make_unique<CCommandStream>(nullptr, 0);
  ASSERT_EQ(files.Run(*interpreter, 100), code::kOk);
  EXPECT_EQ(files.Result(), Expected(parts, files.m_oldBytes));
  // n first maps, one for view n and one for the return of view 1. Replacing the oldest mapping
  // instead would drop view 0 and need n + 3.
  EXPECT_EQ(interpreter->ViewMaps(), static_cast<unsigned>(n + 2));
  EXPECT_EQ(interpreter->ViewStart(), kBlock);
}

TEST(CommandStreamTest, LeavesTheOldFileFreeToBeReplaced) {
  // The copy crosses a boundary, so two views get mapped and both have to be released.
  StreamFiles files(DiffBuilder().Copy(kBlock - 6, 12).End().stream);
  auto interpreter = std::make_unique<CCommandStream>(nullptr, 0);
  ASSERT_EQ(files.Run(*interpreter, 12), code::kOk);
  // The interpreter is deliberately still alive here. With the handle closed, only a view it kept
  // mapped could make Windows refuse the deletion.
  files.m_old.Close();
  EXPECT_TRUE(::DeleteFileA((files.m_folder / "old.bin").c_str())) << ::GetLastError();
}

TEST(CommandStreamTest, FailedWritesAndReadsGive404) {
  struct Case {
    const char* name;
    DWORD oldAccess;
    DWORD resultAccess;
    ByteVector stream;
  };
  const Case cases[] = {
      {"literal into a result open only for reading", GENERIC_READ, GENERIC_READ, {1, 'a', 0}},
      {"copy into a result open only for reading", GENERIC_READ, GENERIC_READ, {249, 0, 0, 1, 0}},
      {"copy from an old file open only for writing", GENERIC_WRITE, GENERIC_WRITE, {249, 0, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    StreamFiles files(c.stream);
    // Both handles must be closed before reopening: they share reading only, so an open for
    // writing would fail beside them, as would a reader of the result that does not share writing.
    files.m_result.Close();
    files.m_old.Close();
    files.m_result.Attach(files.Open("result.bin", c.resultAccess, OPEN_EXISTING));
    files.m_old.Attach(files.Open("old.bin", c.oldAccess, OPEN_EXISTING));
    auto interpreter = std::make_unique<CCommandStream>(nullptr, 0);
    // A failed read of the old file gives the same code as a failed write, so the caller cannot
    // tell them apart.
    EXPECT_EQ(files.Run(*interpreter, 1), code::kDiffWrite) << c.name;
    EXPECT_TRUE(files.Result().empty()) << c.name;
  }
}

struct ProgressCase {
  const char* name;
  ByteVector stream;
  uint32_t newSize;
  // The exact sequence expected, so a repeated or missing value fails the case.
  std::vector<LPARAM> posts;
};
void PrintTo(const ProgressCase& c, std::ostream* out) { *out << c.name; }

class CommandStreamProgressTest : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(CommandStreamProgressTest, PostsOnlyWhenThePercentageRises) {
  const ProgressCase& c = GetParam();
  StreamFiles files(c.stream);
  ProgressRecorder recorder;
  auto interpreter = std::make_unique<CCommandStream>(recorder.Window(), ProgressRecorder::kMessage);
  ASSERT_EQ(files.Run(*interpreter, c.newSize), code::kOk);
  EXPECT_EQ(recorder.Posts(), c.posts);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, CommandStreamProgressTest,
    ::testing::Values(
        // Every percentage is 10 for a new size of 0: only the first update posts.
        ProgressCase{"NewSizeZero", Stream(DiffBuilder().Literal({1, 2}).Copy(0, 100).Copy(5, 5).End()), 0, {10}},
        // A copy across a view boundary is written and counted in two pieces of 6.
        ProgressCase{"TwoPiecesOfACopy", Stream(DiffBuilder().Copy(kBlock - 6, 12).End()), 12, {45, 80}},
        ProgressCase{"OneStepPerByte",
                     Stream(DiffBuilder()
                                .Literal({1})
                                .Literal({2})
                                .Literal({3})
                                .Literal({4})
                                .Literal({5})
                                .Literal({6})
                                .Literal({7})
                                .End()),
                     7,
                     {20, 30, 40, 50, 60, 70, 80}},
        // The first value may be 10; later updates below one percent post nothing.
        ProgressCase{
            "SmallStepsFirstPostTen", Stream(DiffBuilder().Literal({1}).Literal({2}).Literal({3}).End()), 1000, {10}},
        // A result longer than announced stays at 80.
        ProgressCase{"CappedAt80",
                     Stream(DiffBuilder().Literal({1}).Literal({2}).Literal({3}).Literal({4}).End()),
                     2,
                     {45, 80}}),
    [](const ::testing::TestParamInfo<ProgressCase>& info) { return std::string(info.param.name); });

TEST(CommandStreamTest, NoWindowNoPosts) {
  StreamFiles files({3, 'a', 'b', 'c', 0});
  auto interpreter = std::make_unique<CCommandStream>(nullptr, ProgressRecorder::kMessage);
  ASSERT_EQ(files.Run(*interpreter, 3), code::kOk);
  MSG message;
  // A null window makes PeekMessage look at messages posted to the thread itself as well, which is
  // where a post to a null window would land.
  EXPECT_FALSE(::PeekMessageA(&message, nullptr, ProgressRecorder::kMessage, ProgressRecorder::kMessage, PM_REMOVE));
}

TEST(CommandStreamTest, PercentageRoundsAsMulDivAndHoldsPast2GiB) {
  const std::pair<uint32_t, uint32_t> inRange[] = {{0, 1},
                                                   {1, 2},
                                                   {1, 3},
                                                   {5, 7},
                                                   {536, 2005},
                                                   {999, 1000},
                                                   {1000, 1000},
                                                   {123456789, 987654321},
                                                   {0x7FFFFFFF, 0x7FFFFFFF}};
  for (const auto& [written, newSize] : inRange) {
    const int expected = std::min(::MulDiv(static_cast<int>(written), 70, static_cast<int>(newSize)) + 10, 80);
    EXPECT_EQ(CommandStreamProgress(written, newSize), static_cast<unsigned>(expected)) << written << "/" << newSize;
  }
  EXPECT_EQ(CommandStreamProgress(5, 0), 10u);
  EXPECT_EQ(CommandStreamProgress(0xC0000000u, 0xFFFFFFFFu), 63u);  // 52.5 rounds up
  EXPECT_EQ(CommandStreamProgress(0xFFFFFFFFu, 0xFFFFFFFFu), 80u);
}

}  // namespace
