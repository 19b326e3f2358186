// One stage of the updater as the campaign feeds it: its valid samples, its case (folders,
// product, registry), the call into the real code, and the checks of what the call left.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "tests/campaign/mutator.h"
#include "tests/campaign/sample.h"

class FileGuard;

// The case of one campaign process: the stage may change files only in work, install and
// neighbour (the install folder of a second product); outside holds files that nothing may touch.
// The guard lets changes through in work (folder 0), install (folder 1) and neighbour (folder 2).
struct CaseContext {
  std::string work;
  std::string install;
  std::string neighbour;
  std::string outside;
  std::string productKeyName;  // the same in every child, so that samples are the same bytes
  const FileGuard* guard = nullptr;

  // Whether the last variant fed changed anything below the install folder, or the neighbour's.
  bool InstallChanged() const;
  bool NeighbourChanged() const;
};

// What the checks found wrong with one variant's outcome, beside crashes, hangs, stray files
// and leaks, which the campaign finds itself.
struct Verdict {
  bool wrongCode = false;      // the result is not among the stage's documented codes
  bool wrongOutcome = false;   // the code is documented, but the files or messages disagree with it
  bool temporaryLeft = false;  // a temporary file remains where it must have been removed
  std::string note;            // what was wrong, for the report

  void Fail(bool& which, const std::string& what) {
    which = true;
    if (!note.empty()) note += "; ";
    note += what;
  }
};

class CampaignStage {
 public:
  virtual ~CampaignStage() = default;
  // Sets up the case once per process; the samples may depend on it (the product key name).
  virtual bool Prepare(const CaseContext& context) = 0;
  virtual std::vector<Sample> MakeSamples() = 0;
  // Brings the case to its starting state and puts the variant in place. Not measured.
  virtual void Arrange(const Variant& variant) = 0;
  // Feeds the variant to the real code and returns its result. Measured for leaks and watched
  // for stray files: allocates nothing that outlives it.
  virtual int Feed(const Variant& variant) = 0;
  // Checks the result and what the call left behind.
  virtual void Check(const Variant& variant, int code, Verdict& verdict) = 0;
};

// The stages by name ("patcher", "driver", ...); null for a name that is not known.
std::unique_ptr<CampaignStage> MakeStage(const std::string& name);
