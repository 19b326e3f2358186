/*
 * Turns a stage name into a newly made stage, or null for an unknown name, and tells whether a
 * case's files changed.
 */
#include "tests/campaign/stages.h"

#include "tests/campaign/file_guard.h"
#include "tests/campaign/stage.h"

// With no guard both queries answer true, so an unguarded case counts as changed.
bool CaseContext::InstallChanged() const { return guard == nullptr || guard->Touched(1); }
bool CaseContext::NeighbourChanged() const { return guard == nullptr || guard->Touched(2); }

std::unique_ptr<CampaignStage> MakeStage(const std::string& name) {
  if (name == "patcher") return MakePatcherStage();
  if (name == "driver") return MakeDriverStage();
  if (name == "decode") return MakeDecodeStage();
  if (name == "extraction") return MakeExtractionStage();
  if (name == "signed") return MakeSignedExtractionStage();
  if (name == "selftest") return MakeSelfTestStage();
  return nullptr;
}
