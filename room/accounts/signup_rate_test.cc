#include "room/accounts/signup_rate.h"

#include <gtest/gtest.h>

namespace slothost::room {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;

TEST(SignupRateTest, AnAddressHasItsBurstThenOneSignUpPerShareOfTheHour) {
  SignupRate rate(4);  // one every 15 minutes once the four are used
  const auto t0 = SignupRate::Clock::now();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rate.Take("10.0.0.1", t0), milliseconds(0)) << i;
  // The fifth waits a quarter of an hour; another address, and an IPv6 host of another /64,
  // are not held by it.
  EXPECT_EQ(rate.Take("10.0.0.1", t0), minutes(15));
  EXPECT_EQ(rate.Take("10.0.0.2", t0), milliseconds(0));
  EXPECT_EQ(rate.Take("2001:db8:0:1::1", t0), milliseconds(0));
  // The same /64 is the same client.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rate.Take("2001:db8:0:1::2", t0), milliseconds(0));
  EXPECT_GT(rate.Take("2001:db8:0:1::ffff", t0), milliseconds(0));
  // A refused try takes nothing: a quarter of an hour later one goes through, then none.
  EXPECT_EQ(rate.Take("10.0.0.1", t0 + minutes(5)), minutes(10));
  EXPECT_EQ(rate.Take("10.0.0.1", t0 + minutes(15)), milliseconds(0));
  EXPECT_GT(rate.Take("10.0.0.1", t0 + minutes(15)), milliseconds(0));
  // One given back (its hash was never made) is there again.
  rate.GiveBack("10.0.0.1", t0 + minutes(15));
  EXPECT_EQ(rate.Take("10.0.0.1", t0 + minutes(15)), milliseconds(0));
  // An hour after its last, an address is full again and forgotten at the sweep.
  EXPECT_EQ(rate.size().entries, 3u);
  rate.Sweep(t0 + minutes(76));
  EXPECT_EQ(rate.size().entries, 0u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rate.Take("10.0.0.1", t0 + minutes(76)), milliseconds(0));
}

}  // namespace
}  // namespace slothost::room
