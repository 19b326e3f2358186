// Runs a range of a stage's variants in child processes, starting a new child behind every
// variant that crashed or hung, and sums up what the children reported.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct CampaignRequest {
  std::string stage;
  uint64_t seed = 0;
  uint64_t from = 0;
  uint64_t to = 0;
  unsigned long timeLimit = 20000;  // milliseconds a variant may take before it counts as a hang
};

struct CampaignFigures {
  uint64_t variants = 0;
  uint64_t crashes = 0;
  uint64_t hangs = 0;
  uint64_t wrongCodes = 0;
  uint64_t wrongOutcomes = 0;
  uint64_t strayFiles = 0;
  uint64_t temporaryLeft = 0;
  uint64_t leaks = 0;
  std::vector<std::string> failures;  // one line per failing variant, as the child named it
  std::string error;                  // set when the campaign itself could not run

  // "variants 5000, crashes 0, ..." on one line.
  std::string Line() const;
  bool Clean() const;
};

CampaignFigures RunCampaign(const CampaignRequest& request);
