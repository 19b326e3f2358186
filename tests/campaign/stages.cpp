#include "tests/campaign/stages.h"

#include "tests/campaign/stage.h"

std::unique_ptr<CampaignStage> MakeStage(const std::string& name) {
  if (name == "patcher") return MakePatcherStage();
  if (name == "driver") return MakeDriverStage();
  return nullptr;
}
