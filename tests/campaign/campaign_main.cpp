// Entry point of the campaign program: a child run when the parent asks for one, otherwise the
// tests.
#include <gtest/gtest.h>

#include "tests/campaign/campaign_child.h"

int main(int argc, char** argv) {
  // A malformed child request must never fall through to the tests, which would start children.
  if (IsChildCommandLine(argc, argv)) {
    ChildRequest request;
    return ParseChildCommandLine(argc, argv, request) ? RunCampaignChild(request) : 2;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
