#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/campaign/campaign_parent.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wine_paths.h"

namespace {

constexpr uint64_t kDefaultSeed = 20040414;

// One CTest test per part, so that the parts of a stage run in parallel.
struct StagePart {
  const char* stage;
  unsigned part;
  unsigned parts;
  uint64_t variants;  // of the whole stage, in CI
};

std::ostream& operator<<(std::ostream& out, const StagePart& part) {
  return out << part.stage << " " << part.part + 1 << "/" << part.parts;
}

uint64_t EnvironmentNumber(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

// The figures of every part go to a file of their own, for the summary of a whole run.
void WriteFigures(const StagePart& part, uint64_t seed, const std::string& line) {
  const char* folder = std::getenv("UPDATER_CAMPAIGN_FIGURES");
  if (folder == nullptr || *folder == '\0') return;
  const std::string windowsFolder = HostToWindowsPath(folder);
  ::CreateDirectoryA(windowsFolder.c_str(), nullptr);
  const std::string name = std::string(part.stage) + "_" + std::to_string(part.part + 1) + ".txt";
  WriteFileText(windowsFolder + "\\" + name, std::string(part.stage) + " part " + std::to_string(part.part + 1) + "/" +
                                                 std::to_string(part.parts) + ", seed " + std::to_string(seed) + ": " +
                                                 line + "\n");
}

class CampaignTest : public ::testing::TestWithParam<StagePart> {};

TEST_P(CampaignTest, EveryVariantEndsWithADocumentedCodeAndLeavesNothingBehind) {
  const StagePart& part = GetParam();
  const uint64_t seed = EnvironmentNumber("UPDATER_CAMPAIGN_SEED", kDefaultSeed);
  const uint64_t total = EnvironmentNumber("UPDATER_CAMPAIGN_VARIANTS", part.variants);
  CampaignRequest request;
  request.stage = part.stage;
  request.seed = seed;
  request.from = total * part.part / part.parts;
  request.to = total * (part.part + 1) / part.parts;
  const CampaignFigures figures = RunCampaign(request);

  std::printf("campaign %s %u/%u, seed %llu, variants %llu-%llu: %s\n", part.stage, part.part + 1, part.parts,
              static_cast<unsigned long long>(seed), static_cast<unsigned long long>(request.from),
              static_cast<unsigned long long>(request.to - 1), figures.Line().c_str());
  WriteFigures(part, seed, figures.Line());
  std::string failures;
  for (size_t i = 0; i < figures.failures.size() && i < 40; ++i) failures += figures.failures[i] + "\n";
  ASSERT_TRUE(figures.error.empty()) << figures.error << "\n" << failures;
  EXPECT_EQ(figures.variants, request.to - request.from);
  EXPECT_TRUE(figures.Clean()) << figures.Line() << "\n" << failures;
}

std::string PartName(const ::testing::TestParamInfo<StagePart>& info) {
  return std::string(info.param.stage) + "_" + std::to_string(info.param.part + 1) + "of" +
         std::to_string(info.param.parts);
}

// Each stage's variants in CI and how many parts share them: parts small enough to spread over
// every core, and to end far inside their time limit on a busy machine.
struct StagePlan {
  const char* stage;
  uint64_t variants;
  unsigned parts;
};
constexpr StagePlan kPlans[] = {
    {"decode", 8000, 8}, {"extraction", 3500, 6}, {"signed", 1500, 3}, {"patcher", 5000, 8}, {"driver", 4000, 16}};

std::vector<StagePart> AllParts() {
  std::vector<StagePart> parts;
  for (const StagePlan& plan : kPlans) {
    for (unsigned part = 0; part < plan.parts; ++part) parts.push_back({plan.stage, part, plan.parts, plan.variants});
  }
  return parts;
}

INSTANTIATE_TEST_SUITE_P(Stages, CampaignTest, ::testing::ValuesIn(AllParts()), PartName);

// The campaign's own checks: a stage that fails in every way, two rounds of its samples.
TEST(CampaignEngine, CountsEveryKindOfFailureAndGoesOnBehindCrashesAndHangs) {
  CampaignRequest request;
  request.stage = "selftest";
  request.from = 0;
  request.to = 14;
  request.timeLimit = 1000;
  const CampaignFigures figures = RunCampaign(request);
  ASSERT_TRUE(figures.error.empty()) << figures.error;
  EXPECT_EQ(figures.variants, 14u);
  EXPECT_EQ(figures.crashes, 2u);
  EXPECT_EQ(figures.hangs, 2u);
  EXPECT_EQ(figures.leaks, 4u);  // heap and handles
  EXPECT_EQ(figures.strayFiles, 2u);
  EXPECT_EQ(figures.wrongCodes, 2u);
  EXPECT_EQ(figures.wrongOutcomes, 0u) << "the guard let a stray file through";
  EXPECT_EQ(figures.failures.size(), 2u + 2u + 4u + 2u + 2u);
}

}  // namespace
