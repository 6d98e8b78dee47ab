/*
 * Runs AddressRanges, HopAddress and ReadForwarding over tables of inputs and expected results.
 * The loops add the input to their failure messages, so that a failing row can be found.
 * ASSERT_TRUE guards the reading of an optional address; a failure there ends the whole test and
 * leaves the later rows unrun.
 */
#include "room/base/client_address.h"

#include <gtest/gtest.h>

namespace slothost::room {
namespace {

namespace net = boost::asio;

// EXPECT_TRUE does not stop the caller: after a failed parse the test goes on with the ranges read
// so far.
AddressRanges Ranges(const std::string& text) {
  AddressRanges ranges;
  std::string error;
  EXPECT_TRUE(AddressRanges::Parse(text, &ranges, &error)) << error;
  return ranges;
}

TEST(AddressRangesTest, MatchesAddressesAndPrefixes) {
  const AddressRanges ranges =
      Ranges("127.0.0.1, 10.0.0.0/8 192.168.4.0/23 2001:db8:cafe::/48 ::1 ::ffff:172.16.0.0/108");
  const struct {
    const char* address;
    bool inside;
  } cases[] = {
      {"127.0.0.1", true},         {"127.0.0.2", false},
      {"10.255.1.2", true},        {"11.0.0.1", false},
      {"192.168.4.7", true},       {"192.168.5.255", true},
      {"192.168.6.0", false},      {"2001:db8:cafe:1::9", true},
      {"2001:db8:caff::1", false}, {"::1", true},
      {"::2", false},              {"::ffff:10.1.2.3", true},   // mapped: as IPv4
      {"::ffff:127.0.0.1", true},  {"172.16.9.9", true},        // a mapped range: as IPv4
      {"172.32.0.1", false},       {"::ffff:11.1.2.3", false},
      {"::a00:1", false},          // IPv4-compatible is not IPv4
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ranges.Contains(net::ip::make_address(c.address)), c.inside) << c.address;
  }
  // A /0 compares no bits, so here the check of the address family alone keeps IPv6 out.
  EXPECT_TRUE(Ranges("0.0.0.0/0").Contains(net::ip::make_address("203.0.113.9")));
  EXPECT_FALSE(Ranges("0.0.0.0/0").Contains(net::ip::make_address("2001:db8::1")));
  EXPECT_TRUE(Ranges("").empty());
}

TEST(AddressRangesTest, RefusesWhatIsNoRange) {
  for (const char* bad : {"localhost", "10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/8x",
                          "10.0.0", "1.2.3.4/-1", "[::1]", "10.0.0.0/8/8"}) {
    AddressRanges ranges;
    std::string error;
    // A good entry stands in front, so error must hold just the bad entry and not the whole text.
    EXPECT_FALSE(AddressRanges::Parse(std::string("127.0.0.1 ") + bad, &ranges, &error)) << bad;
    EXPECT_EQ(error, bad);
  }
}

TEST(HopAddressTest, ReadsTheFormsOfAHop) {
  const struct {
    const char* hop;
    const char* address;  // nullptr: no address
  } cases[] = {
      {"192.0.2.60", "192.0.2.60"},
      {" 192.0.2.60:4711 ", "192.0.2.60"},
      {"\"192.0.2.60:4711\"", "192.0.2.60"},
      {"[2001:db8:cafe::17]:4711", "2001:db8:cafe::17"},
      {"\"[2001:db8:cafe::17]\"", "2001:db8:cafe::17"},
      {"2001:db8::1", "2001:db8::1"},
      {"::ffff:198.51.100.7", "198.51.100.7"},
      {"unknown", nullptr},
      {"_hidden", nullptr},
      {"example.org", nullptr},
      {"[192.0.2.1]", nullptr},
      {"[2001:db8::1", nullptr},
      {"[2001:db8::1]x", nullptr},
      {"192.0.2.1:80:90", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto a = HopAddress(c.hop);
    if (c.address == nullptr) {
      EXPECT_FALSE(a) << c.hop;
    } else {
      ASSERT_TRUE(a) << c.hop;
      // to_string writes IPv6 in its compressed form, so the table has to use that form too; a
      // mapped hop comes back as plain IPv4.
      EXPECT_EQ(a->to_string(), c.address) << c.hop;
    }
  }
}

TEST(ReadForwardingTest, TakesTheRightmostHopThatIsNotTrusted) {
  const AddressRanges trusted = Ranges("127.0.0.1 10.0.0.0/8");
  const struct {
    const char* forwarded;
    const char* xff;
    const char* proto;
    const char* client;  // nullptr: none named
    bool https;
  } cases[] = {
      {"", "", "", nullptr, false},
      {"", "203.0.113.5", "https", "203.0.113.5", true},
      // A client's own forgery stays to the left of what the proxy appended.
      {"", "6.6.6.6, 203.0.113.5", "http", "203.0.113.5", false},
      {"", "6.6.6.6, 203.0.113.5, 10.1.1.1", "", "203.0.113.5", false},
      // Every hop trusted: the leftmost.
      {"", "10.2.2.2, 10.1.1.1", "", "10.2.2.2", false},
      // A hop that is no address ends the walk at the proxy that wrote it.
      {"", "203.0.113.5, garbage, 10.1.1.1", "", "10.1.1.1", false},
      {"", "203.0.113.5, garbage", "", nullptr, false},
      {"", "2001:db8::5", "HTTPS", "2001:db8::5", true},
      // The nearest proxy's scheme counts.
      {"", "203.0.113.5", "https, http", "203.0.113.5", false},
      {"for=192.0.2.43;proto=https", "", "", "192.0.2.43", true},
      {"for=\"[2001:db8:cafe::17]:4711\";proto=http;by=10.0.0.1", "", "", "2001:db8:cafe::17",
       false},
      {"for=6.6.6.6, for=192.0.2.43;proto=https, for=10.3.3.3;proto=https", "", "",
       "192.0.2.43", true},
      {"for=unknown", "", "", nullptr, false},
      {"by=10.0.0.1;for=\"_hidden\", for=10.3.3.3", "", "", "10.3.3.3", false},
      // A quoted comma or semicolon does not split.
      {"for=\"bad,one\";proto=\"a;b\", for=192.0.2.9;proto=\"https\"", "", "", "192.0.2.9", true},
      // Forwarded wins over X-Forwarded-For.
      {"for=192.0.2.43", "203.0.113.5", "https", "192.0.2.43", false},
      {"  ", "203.0.113.5", "", "203.0.113.5", false},
  };
  for (const auto& c : cases) {
    const Forwarding f = ReadForwarding(trusted, c.forwarded, c.xff, c.proto);
    const std::string what = std::string(c.forwarded) + " | " + c.xff;
    if (c.client == nullptr) {
      EXPECT_FALSE(f.client) << what;
    } else {
      ASSERT_TRUE(f.client) << what;
      EXPECT_EQ(f.client->to_string(), c.client) << what;
    }
    EXPECT_EQ(f.https, c.https) << what;
  }
}

}  // namespace
}  // namespace slothost::room
