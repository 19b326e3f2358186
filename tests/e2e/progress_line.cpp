/*
 * Turns progress lines back into values and checks a run of them for order. UpdateProgressFollows
 * parses each line, lets the presence of the file part decide which rules apply, and stops at the
 * first line that breaks one.
 */
#include "tests/e2e/progress_line.h"

#include <windows.h>

#include <cstdlib>
#include <regex>

bool ParseProgressLine(const std::string& line, ProgressState& state) {
  // Static, so the pattern is compiled once. The file part is optional as a whole, and regex_match
  // accepts no text before or after the pattern.
  static const std::regex pattern(
      "progress: status=\"([^\"]*)\" overall=(-?\\d+) \"([^\"]*)\""
      "(?: file=\"([^\"]*)\" (-?\\d+) \"([^\"]*)\")? cancel=(on|off)");
  std::smatch match;
  if (!std::regex_match(line, match, pattern)) return false;
  // Clears the file fields a reused state may hold from an earlier line; a line that doesn't match
  // leaves state untouched.
  state = ProgressState();
  state.status = match[1];
  state.overall = std::atoi(match[2].str().c_str());
  state.overallText = match[3];
  state.fileShown = match[4].matched;
  if (state.fileShown) {
    state.fileName = match[4];
    state.file = std::atoi(match[5].str().c_str());
    state.fileText = match[6];
  }
  state.cancelEnabled = match[7] == "on";
  return true;
}

int RecordIndex(const ProgressState& state) {
  const size_t slash = state.overallText.find('/');
  // "3/12" gives 3; "42%" and "/12" give 0.
  if (slash == std::string::npos || slash == 0) return 0;
  return std::atoi(state.overallText.substr(0, slash).c_str());
}

::testing::AssertionResult UpdateProgressFollows(const std::vector<std::string>& progressLines,
                                                 const std::vector<std::string>& recordNames,
                                                 std::vector<int>& seenRecords) {
  const int count = static_cast<int>(recordNames.size());
  const std::string total = "/" + std::to_string(count);
  bool updating = false;
  int last = 0;
  for (const std::string& line : progressLines) {
    ProgressState state;
    if (!ParseProgressLine(line, state)) return ::testing::AssertionFailure() << "unreadable: " << line;
    if (!state.fileShown) {
      if (updating) return ::testing::AssertionFailure() << "extraction layout after the update began: " << line;
      if (!state.cancelEnabled) return ::testing::AssertionFailure() << "Cancel off during extraction: " << line;
      continue;
    }
    updating = true;
    if (state.cancelEnabled) return ::testing::AssertionFailure() << "Cancel on during the update: " << line;
    const int index = RecordIndex(state);
    if (index == 0) continue;  // before the first record: the count is not shown yet
    // The same index may repeat, and indexes may be skipped, but none may go back. Comparing the
    // whole text also rejects another total, and the range check keeps recordNames[index - 1]
    // valid.
    if (index < last || index > count || state.overallText != std::to_string(index) + total) {
      return ::testing::AssertionFailure() << "count out of order: " << line;
    }
    if (state.fileName != recordNames[index - 1]) {
      return ::testing::AssertionFailure() << "record " << index << " shows another name: " << line;
    }
    const bool filesDone = state.overall == 100 && index == count;
    // MulDiv rounds to the nearest: with three records the bar stands at 0, 33 and 67. Only the
    // last record may also show 100.
    if (!filesDone && state.overall != ::MulDiv(index - 1, 100, count)) {
      return ::testing::AssertionFailure() << "overall bar off for record " << index << ": " << line;
    }
    // Repeated lines add their record once; the vector is appended to, not cleared first.
    if (index != last) seenRecords.push_back(index);
    last = index;
  }
  return ::testing::AssertionSuccess();
}
