/*
 * Table-driven checks of the address, Host and policy helpers. Each row prints its input on
 * failure, and the last test joins two of the rules: a Host value reaches the policy only if it is
 * well shaped.
 */
#include "room/http_common.h"

#include <gtest/gtest.h>

namespace slothost::room {
namespace {

TEST(HttpCommon, LoopbackAddresses) {
  const struct {
    const char* address;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},   {"127.0.0.2", true},      {"127.255.255.254", true},
      {"::1", true},         {"::ffff:127.0.0.3", true}, {"10.0.0.1", false},
      {"192.168.1.20", false}, {"::ffff:10.0.0.1", false}, {"2001:db8::1", false},
      {"0.0.0.0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsLoopback(boost::asio::ip::make_address(c.address)), c.loopback) << c.address;
  }
}

// A port is optional, but a colon must be followed by digits, and six are too many. IPv6 needs its
// brackets closed and not empty.
TEST(HttpCommon, HostHeaderShapes) {
  const struct {
    const char* host;
    bool shaped;
  } cases[] = {
      {"127.0.0.1:7717", true},
      {"slots.example.org", true},
      {"Slots.Example.org:443", true},
      {"[::1]:7717", true},
      {"[::1]", true},
      {"", false},
      {":7717", false},
      {"host:", false},
      {"host:123456", false},
      {"host:77a", false},
      {"a b", false},
      {"evil; script-src *", false},
      {"[::1", false},
      {"[]:80", false},
      {"[::1]x", false},
      {"user@host", false},
  };
  for (const auto& c : cases) EXPECT_EQ(HostShaped(c.host), c.shaped) << '"' << c.host << '"';
}

TEST(HttpCommon, ThePolicyNamesTheSocketOnlyOfAWellShapedHost) {
  EXPECT_NE(ContentSecurityPolicy("127.0.0.1:7717").find("connect-src 'self' ws://127.0.0.1:7717 wss://127.0.0.1:7717;"),
            std::string::npos);
  // Copied as it is, the semicolon would end connect-src and start a second script-src; the policy
  // falls back to 'self' alone.
  const std::string hostile = ContentSecurityPolicy("x; script-src *");
  EXPECT_EQ(hostile.find("script-src *"), std::string::npos) << hostile;
  EXPECT_NE(hostile.find("connect-src 'self';"), std::string::npos) << hostile;
}

}  // namespace
}  // namespace slothost::room
