// The progress dialog's state as one driver line shows it.
#pragma once
#include <string>

struct ProgressState {
  std::string status;
  int overall = 0;
  std::string overallText;  // "42%" during extraction, "k/n" during the update
  bool fileShown = false;   // the update layout: file name, file bar and file percent shown
  std::string fileName;
  int file = 0;
  std::string fileText;
  bool cancelEnabled = false;
};

// Reads a "progress: ..." line of the dialog driver; false for any other line.
bool ParseProgressLine(const std::string& line, ProgressState& state);

// The record index k of an overall text "k/n"; 0 when the text is no count.
int RecordIndex(const ProgressState& state);

#include <gtest/gtest.h>

#include <vector>

// Checks the progress lines of a run against the update's file records (names in UTF-8): the
// extraction layout first, then the update layout with "k/n" counts that never go back, each
// with its record's name and the overall bar at (k - 1) * 100 / n, and the bar at 100 once the
// files are done. seenRecords receives the record indexes that the driver saw.
::testing::AssertionResult UpdateProgressFollows(const std::vector<std::string>& progressLines,
                                                 const std::vector<std::string>& recordNames,
                                                 std::vector<int>& seenRecords);
