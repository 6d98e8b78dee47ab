/*
 * Checks the bounded client table, the keys made for it and the limit on concurrent tries. Time is
 * passed in as plain time points, so expiry is tested to the second without sleeping. The tries
 * are held through ticket objects, whose lifetimes the last test controls by resetting them.
 */
#include "room/accounts/client_table.h"

#include <gtest/gtest.h>

#include "room/accounts/client_keys.h"
#include "room/accounts/tries_under_way.h"

namespace slothost::room {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

TEST(ClientTable, ForgetsWhatIsNotTouchedWithinItsMemory) {
  ClientTable<int> table(10, seconds(60));
  const auto t0 = Clock::time_point() + seconds(1000);
  table.Touch(1, t0) = 5;
  table.Touch(2, t0 + seconds(30)) = 6;
  ASSERT_NE(table.Find(1, t0 + seconds(59)), nullptr);
  EXPECT_EQ(table.Find(1, t0 + seconds(60)), nullptr);  // not found once forgotten, swept or not
  EXPECT_EQ(table.Sweep(t0 + seconds(60)), 1u);
  EXPECT_EQ(table.size(), 1u);
  // Key 2 was touched at 30 s, so it is only 30 s old here and survives the sweep that took key 1.
  EXPECT_EQ(*table.Find(2, t0 + seconds(60)), 6);
  // A forgotten entry touched again starts afresh.
  EXPECT_EQ(table.Touch(2, t0 + seconds(95)), 0);
  // The touch at 95 s restarted the clock: the entry is 59 s old at 154 and reaches the limit of
  // 60 at 155.
  EXPECT_EQ(table.Sweep(t0 + seconds(154)), 0u);
  EXPECT_EQ(table.Sweep(t0 + seconds(155)), 1u);
  EXPECT_EQ(table.size(), 0u);
}

TEST(ClientTable, AFullTableDropsTheLongestUntouchedEntryForANewOne) {
  ClientTable<int> table(3, seconds(60));
  const auto t0 = Clock::time_point() + seconds(1000);
  for (uint64_t key = 1; key <= 3; ++key) table.Touch(key, t0 + seconds(key)) = 1;
  // The value goes from 1 to 2, and the touch moves key 1 behind 2 and 3 in the order of eviction.
  ++table.Touch(1, t0 + seconds(10));  // 2 is now the longest untouched
  table.Touch(4, t0 + seconds(11)) = 1;
  EXPECT_EQ(table.size(), 3u);
  EXPECT_EQ(table.Find(2, t0 + seconds(11)), nullptr);
  EXPECT_EQ(*table.Find(1, t0 + seconds(11)), 2);
  EXPECT_NE(table.Find(3, t0 + seconds(11)), nullptr);
  EXPECT_NE(table.Find(4, t0 + seconds(11)), nullptr);
  const size_t bytesOfThree = table.bytes();
  table.Erase(3);
  EXPECT_LT(table.bytes(), bytesOfThree);
}

TEST(ClientKeys, NamesByTheirCaseFreeKeyAndIPv6AddressesByTheirPrefix) {
  EXPECT_EQ(NameTableKey("Zo\xc3\xab"), NameTableKey("ZO\xc3\x8b"));
  // Only case is folded, not accents: e and ë stay different names.
  EXPECT_NE(NameTableKey("Zoe"), NameTableKey("Zo\xc3\xab"));
  struct Case {
    const char* address;
    const char* group;
  } cases[] = {
      {"127.0.0.2", "127.0.0.2"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"unknown", "unknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(AddressGroup(c.address), c.group) << c.address;
  EXPECT_EQ(AddressTableKey("2001:db8:1:2::1"), AddressTableKey("2001:db8:1:2::2"));
  EXPECT_NE(AddressTableKey("2001:db8:1:2::1"), AddressTableKey("2001:db8:1:3::1"));
}

TEST(TriesUnderWay, BoundsEachAddressAndNameUntilTheTicketsEnd) {
  TriesUnderWay tries(/*perAddress=*/2, /*perName=*/2);
  auto a1 = tries.Begin("127.0.0.2", "Eve");
  auto a2 = tries.Begin("127.0.0.2", "Bob");
  ASSERT_TRUE(a1 && a2);
  EXPECT_FALSE(tries.Begin("127.0.0.2", "Amy"));  // the address has its two
  EXPECT_FALSE(tries.Begin("127.0.0.2", ""));     // a sign-up, too
  auto b = tries.Begin("127.0.0.3", "EVE");
  ASSERT_TRUE(b);
  EXPECT_FALSE(tries.Begin("127.0.0.4", "eve"));  // the name has its two, in any case
  a1.reset();
  EXPECT_TRUE(tries.Begin("127.0.0.2", "Amy"));  // a ticket ended: room for one
  a2.reset();
  b.reset();
  // The ticket granted to Amy was a temporary that ended with its own statement, so with a1, a2
  // and b reset nothing is held. Refused tries must leave no entry behind either.
  for (const TableSize& t : tries.sizes()) EXPECT_EQ(t.entries, 0u) << t.name;
}

}  // namespace
}  // namespace slothost::room
