// The stages the campaign knows, each made by its own file.
#pragma once
#include <memory>

class CampaignStage;

std::unique_ptr<CampaignStage> MakePatcherStage();
std::unique_ptr<CampaignStage> MakeDriverStage();
std::unique_ptr<CampaignStage> MakeDecodeStage();
std::unique_ptr<CampaignStage> MakeExtractionStage();
std::unique_ptr<CampaignStage> MakeSignedExtractionStage();
std::unique_ptr<CampaignStage> MakeSelfTestStage();
