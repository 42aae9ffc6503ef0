// The run driver's own pieces (the summary line, the rounds' slowdown, the run's sessions) and the
// SteamID cross-check it runs.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "driver/run_driver.h"
#include "stage_harness.h"
#include "stages/steam_id.h"

using testsupport::StageTest;

class DriverTest : public StageTest {};

TEST_F(DriverTest, SummaryWithNothingOnSale) {
  deployment.buffOrigin = "https://buff.example:8443";
  freshRun();
  EXPECT_EQ(summaryLine(current().tally, originHost(current().deployment.buffOrigin)),
            "buff.example:8443上一共有0个饰品,价值0.00元，对应悠悠有品上架和改价成功的饰品总数量:0，折合人民币0.00元");
}

TEST_F(DriverTest, SummaryPairsSuccessCountWithMatchedValue) {
  deployment.buffOrigin = "https://buff.example";
  freshRun();
  Tally& s = current().tally;
  s.buffOnSaleCount = 3;
  s.buffOnSaleTotal = 10.004 + 12;
  s.successCount = 2;
  s.matchedValue = 98.125;
  EXPECT_EQ(summaryLine(s, originHost(current().deployment.buffOrigin)),
            "buff.example上一共有3个饰品,价值22.00元，对应悠悠有品上架和改价成功的饰品总数量:2，折合人民币98.12元");
}

// The run makes each session once, for its own market, with the pause it is given.
TEST_F(DriverTest, EachSessionIsMadeForItsMarketWithTheRunsPause) {
  deployment.buffOrigin = "https://buff.example:8443";
  deployment.uuApiOrigin = "https://api.youpin.example";
  freshRun();
  EXPECT_EQ(current().buffClient.origin(), "https://buff.example:8443");
  EXPECT_EQ(current().uuClient.origin(), "https://api.youpin.example");
  current().buffClient.pause(std::chrono::seconds(2));
  current().uuClient.pause(std::chrono::seconds(3));
  EXPECT_EQ(sleeps, (std::vector<std::chrono::nanoseconds>{std::chrono::seconds(2), std::chrono::seconds(3)}));
}

TEST_F(DriverTest, SteamIdsCompareByteForByte) {
  struct Case {
    std::string buff, uu;
    bool same;
  } cases[] = {
      {"76561198000000001", "76561198000000001", true},
      {"76561198000000001", "76561198000000001 ", false},
      {"76561198000000001", "076561198000000001", false},
  };
  for (const auto& c : cases) {
    freshRun();
    EXPECT_EQ(run([&] { checkSteamID(c.buff, c.uu); }), c.same) << c.uu;
  }
  auto lines = outLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "buff与悠悠有品 SteamID:76561198000000001两者一致");
  EXPECT_EQ(lines[1],
            "buff与悠悠有品 SteamID两者不一致 buff SteamID:76561198000000001 悠悠有品SteamID:76561198000000001 ");
  EXPECT_EQ(lines[2], testsupport::kPrompt);
}

TEST(RoundSlowDown, A429DoublesTheWaitUpToFourPeriodsAndARoundWithoutOneEndsIt) {
  // The rounds in order, each answered 429 or not, and the periods the wait after it takes.
  const bool got429[] = {true, true, true, true, false, false, true, false};
  const std::int64_t expected[] = {2, 4, kMaxRoundSlowDown, kMaxRoundSlowDown, 1, 1, 2, 1};
  std::int64_t periods = 1;
  for (std::size_t round = 0; round < std::size(got429); ++round) {
    periods = nextRoundPeriods(periods, got429[round]);
    EXPECT_EQ(periods, expected[round]) << "after round " << round + 1;
  }
  EXPECT_EQ(kMaxRoundSlowDown, 4);
}
