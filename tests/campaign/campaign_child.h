// The campaign's child process: runs one range of a stage's variants, one after the other, and
// writes a line per variant to the report. A crash or a hang ends the child after it has named
// the variant; the parent then starts a new child behind it.
#pragma once
#include <cstdint>
#include <string>

struct ChildRequest {
  std::string stage;
  uint64_t seed = 0;
  uint64_t from = 0;
  uint64_t to = 0;              // one past the last variant
  std::string root;             // the case's folders are made below it
  std::string productKeyName;   // the product key of the case, the same in every child
  std::string report;           // lines are appended to it
  unsigned long timeLimit = 0;  // milliseconds a variant may take before it counts as a hang
};

// The report's lines, one per variant (flags: see ReportFlag):
//   "v <index> <code> <flags> <milliseconds> <runs>" (runs above 1: growth was checked again) and, for a failing one,
//   "n <index> <note>" "crash <index> <exception> <address> <description>", "hang <index> <description>" "done" once
//   the range is complete.
enum ReportFlag : unsigned {
  kReportWrongCode = 1,
  kReportWrongOutcome = 2,
  kReportTemporaryLeft = 4,
  kReportStray = 8,
  kReportLeak = 16,
};

// The child's command line after the program name.
std::string ChildCommandLine(const ChildRequest& request);
// True when argv asks for a child, well formed or not.
bool IsChildCommandLine(int argc, char** argv);
// True when argv is a well-formed child request; fills request.
bool ParseChildCommandLine(int argc, char** argv, ChildRequest& request);
// Runs the child; returns the process's exit code.
int RunCampaignChild(const ChildRequest& request);
