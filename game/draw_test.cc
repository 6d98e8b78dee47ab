#include "game/draw.h"

#include <gtest/gtest.h>

#include <vector>

namespace slothost::game {
namespace {

TEST(SeededStops, TheSameSeedGivesTheSameStream) {
  SeededStops a(7), b(7), c(8);
  bool differs = false;
  for (int i = 0; i < 3000; ++i) {  // past the end of the first block
    const Stops sa = Draw(a);
    EXPECT_EQ(sa, Draw(b)) << "spin " << i;
    differs |= sa != Draw(c);
  }
  EXPECT_TRUE(differs);
}

TEST(SeededStops, StaysWithinEveryBound) {
  SeededStops s(1);
  for (uint32_t bound : {1u, 2u, 3u, 10u, 64u, 1000u, 0x80000001u}) {
    for (int i = 0; i < 1000; ++i) ASSERT_LT(s.Uniform(bound), bound) << bound;
  }
}

// With a fixed seed the check cannot flake: it either always passes or always fails.
TEST(SeededStops, StopsAreUniformOverTheStrip) {
  constexpr int kSpins = 300000;
  SeededStops source(20240601);
  std::vector<std::array<int64_t, kStripLength>> counts(kReels);
  for (int i = 0; i < kSpins; ++i) {
    const Stops stops = Draw(source);
    for (int r = 0; r < kReels; ++r) ++counts[r][stops[r]];
  }
  const double expected = static_cast<double>(kSpins) / kStripLength;
  for (int r = 0; r < kReels; ++r) {
    double chi2 = 0;
    for (int64_t n : counts[r]) chi2 += (n - expected) * (n - expected) / expected;
    // 63 degrees of freedom: 103.4 is the 99.9th percentile.
    EXPECT_LT(chi2, 103.4) << "reel " << r;
  }
}

TEST(SecureStops, DrawsStopsOnTheStrip) {
  SecureStops source;
  for (int i = 0; i < 1000; ++i) {
    for (int stop : Draw(source)) ASSERT_TRUE(stop >= 0 && stop < kStripLength);
  }
}

}  // namespace
}  // namespace slothost::game
