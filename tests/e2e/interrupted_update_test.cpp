// The interrupted update: the updater is killed at a point of the file phase of a large update
// (writes of megabytes, patches of 6 MB files, deletes); run again, the same update executable
// must bring the product to exactly the new tree.
#include <gtest/gtest.h>

#include <ostream>

#include "tests/e2e/catalogue_texts.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/product_tree.h"
#include "tests/e2e/progress_line.h"
#include "tests/e2e/update_texts.h"
#include "tests/support/ansi_text.h"

namespace {

constexpr Language kJa = Language::kJapanese;

// The first state of the progress dialog at or after which the updater is killed: record k of
// the update (as "k/n" shows it) with its file bar at percent or more.
struct KillPoint {
  int record;
  int percent;
};

void PrintTo(const KillPoint& point, std::ostream* out) { *out << point.record << "/" << point.percent; }

// The records of the large update: 1-2 delete, 3-5 patch (small text files), 6-12 write (1 to
// 1.5 MB), 13-17 patch (6 MB each), 18 write (12 MB; the dialog shows about 30 states a second at
// most, and the last points need a record after them). The points cover each kind at the stages
// that its progress shows: after the data is copied out (20), after the copy onto the target
// (80), after the patcher's checks (10), while it rebuilds (20-80), after the result is verified
// (90), once it is in place (95). Small records pass between two looks even in slow motion;
// none is a point of its own.
// A run in slow motion up to the last record takes some seconds, and up to two and a half minutes
// on a busy machine (load 20 on 16 cores); the bound leaves a wide margin.
constexpr DWORD kSlowRunTimeoutMs = 600000;

const KillPoint kKillPoints[] = {
    {1, 0},   {6, 0},   {6, 40},  {7, 60},  {8, 80},  {9, 20},  {10, 40}, {11, 60}, {12, 80}, {13, 10},
    {13, 40}, {13, 90}, {14, 20}, {14, 60}, {15, 30}, {15, 90}, {16, 50}, {16, 95}, {17, 20}, {17, 60},
};

class InterruptedUpdateTest : public EndToEndTest, public ::testing::WithParamInterface<KillPoint> {};

TEST_P(InterruptedUpdateTest, RunAgainTheUpdateEndsWithTheNewTree) {
  const KillPoint point = GetParam();
  ASSERT_NO_FATAL_FAILURE(Install("large"));
  const int records = static_cast<int>(Executable().FileRecords().size());
  ASSERT_LE(point.record, records);

  DriverOptions options;
  options.answers = {"OK"};  // for a run that would go through
  // The whole run in slow motion: the job moves only by short slices, and the dialog shows each
  // of its states before the driver looks, so the point is reached however busy the machine is,
  // and the kill comes while the job is held there.
  options.slowMotion = [](const std::string&) { return true; };
  options.timeoutMs = kSlowRunTimeoutMs;
  std::string killedAt;
  options.onProgress = [&](HWND, const std::string& line) {
    ProgressState state;
    if (!ParseProgressLine(line, state) || !state.fileShown || state.status != CatalogueText(kJa, 2001)) {
      return ProgressAction::kNone;
    }
    const int record = RecordIndex(state);
    if (record < point.record || (record == point.record && state.file < point.percent)) return ProgressAction::kNone;
    killedAt = line;
    return ProgressAction::kKill;
  };
  const DriverResult interrupted = RunWith(options, false);
  ASSERT_TRUE(interrupted.killed) << Transcript(interrupted);
  ASSERT_FALSE(killedAt.empty()) << Transcript(interrupted);
  std::cout << "killed at " << killedAt << "\n";
  // Killed in the file phase: the registry step, which comes after the last record, never ran.
  DWORD levelAtKill = 0;
  ASSERT_TRUE(Registry().ReadNumber("PL", std::to_string(kPatchLevelSlot), levelAtKill));
  ASSERT_EQ(levelAtKill, kRequiredPatchLevel) << "killed only after the update had completed";

  const DriverResult again = Run({"OK"});

  ASSERT_TRUE(again.exited);
  EXPECT_EQ(DialogLines(again), std::vector<std::string>{InformationDialogLine(kJa, kCompletionMessage)})
      << Transcript(again);
  EXPECT_EQ(TreeDifferences(NewTree(), InstallFolder()), std::vector<std::string>{});
  DWORD level = 0;
  EXPECT_TRUE(Registry().ReadNumber("PL", std::to_string(kPatchLevelSlot), level));
  EXPECT_EQ(level, kNewPatchLevel);
  EXPECT_TRUE(again.childrenDone) << "the self-removal batch did not delete " << ExecutablePath();
}

INSTANTIATE_TEST_SUITE_P(KillPoints, InterruptedUpdateTest, ::testing::ValuesIn(kKillPoints),
                         [](const ::testing::TestParamInfo<KillPoint>& info) {
                           return "Record" + std::to_string(info.param.record) + "At" +
                                  std::to_string(info.param.percent);
                         });

// The same update without interruption, as the reference for the points above.
class LargeUpdateTest : public EndToEndTest {};

TEST_F(LargeUpdateTest, RunsThroughEveryRecord) {
  ASSERT_NO_FATAL_FAILURE(Install("large"));
  std::vector<std::string> names;
  for (const auto& record : Executable().FileRecords()) names.push_back(AnsiToUtf8(record.name));

  DriverOptions options;
  options.answers = {"OK"};
  options.pollMs = 1;
  const DriverResult result = RunWith(options, true);

  ASSERT_TRUE(result.exited);
  EXPECT_EQ(DialogLines(result), std::vector<std::string>{InformationDialogLine(kJa, kCompletionMessage)});
  std::vector<int> seen;
  EXPECT_TRUE(UpdateProgressFollows(ProgressLines(result), names, seen)) << Transcript(result);
  EXPECT_EQ(TreeDifferences(NewTree(), InstallFolder()), std::vector<std::string>{});
  std::cout << "records seen by the driver: " << seen.size() << " of " << names.size() << "\n";
}

}  // namespace
