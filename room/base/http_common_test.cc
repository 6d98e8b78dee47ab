#include "room/base/http_common.h"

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
  const std::string hostile = ContentSecurityPolicy("x; script-src *");
  EXPECT_EQ(hostile.find("script-src *"), std::string::npos) << hostile;
  EXPECT_NE(hostile.find("connect-src 'self';"), std::string::npos) << hostile;
}

TEST(HttpCommon, TheNamesARoomAnswersTo) {
  const std::vector<std::string> origins = {"https://slots.example.org", "http://[2001:db8::5]:8080"};
  const struct {
    const char* listen;
    const char* host;
    bool allowed;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1:7717", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "localhost:7717", true},
      {"127.0.0.1", "LocalHost.:7717", true},
      {"127.0.0.1", "play.localhost:7717", true},
      {"127.0.0.1", "127.0.0.2:7717", false},
      {"127.0.0.1", "attacker.example:7717", false},
      {"127.0.0.1", "localhost.attacker.example", false},
      {"127.0.0.1", "xlocalhost", false},
      {"127.0.0.1", "slots.example.org", true},  // a name of ORIGINS, any port
      {"127.0.0.1", "slots.example.org:8443", true},
      {"127.0.0.1", "[2001:db8::5]:8080", true},
      {"127.0.0.1", "", false},
      {"::1", "[::1]:7717", true},
      {"::1", "localhost", true},
      {"192.0.2.7", "192.0.2.7:7717", true},
      {"192.0.2.7", "localhost:7717", false},  // not a loopback listener
      {"192.0.2.7", "192.0.2.8:7717", false},
      {"0.0.0.0", "192.0.2.8:7717", true},       // any literal of the machine's addresses
      {"0.0.0.0", "localhost:7717", true},
      {"0.0.0.0", "attacker.example:7717", false},
      {"::", "[fe80::1]:7717", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HostAllowed(c.host, c.listen, origins), c.allowed) << c.listen << " \"" << c.host << '"';
  }
}

}  // namespace
}  // namespace slothost::room
