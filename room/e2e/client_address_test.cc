// End to end: the client's address behind trusted proxies. Forwarded and X-Forwarded-For
// count from TRUSTEDPROXIES only, and so does a PROXY protocol header; the caps, the log and
// the cookie's Secure follow the client so named.
#include <string>
#include <vector>

#include "room/testing/slotroom_fixture.h"

namespace slothost::room::testing {
namespace {

// Writes `bytes` from `source` to the room and reads until it closes: what it answered.
std::string Exchange(uint16_t port, const std::string& source, const std::string& bytes) {
  net::io_context ioc;
  tcp::socket socket(ioc);
  socket.open(tcp::v4());
  socket.bind(tcp::endpoint(net::ip::make_address(source), 0));
  const timeval limit{30, 0};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  net::write(socket, net::buffer(bytes));
  std::string answer;
  beast::error_code ec;
  char chunk[4096];
  while (!ec) answer.append(chunk, socket.read_some(net::buffer(chunk), ec));
  return answer;
}

std::string LoginRequest(uint16_t port, const std::string& name) {
  const std::string body = Json{{"name", name}, {"password", "not-the-password"}}.dump();
  return "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(SlotroomTest, ForwardedAddressesCountFromTrustedProxiesOnly) {
  StartRoom({"--set", "TRUSTEDPROXIES=127.0.0.1 10.0.0.0/8", "--set", "CONNECTIONSPERADDRESS=2",
             "--set", "LOGINDELAY=0"});
  // From a peer that is no proxy, the headers are the client's own word: ignored.
  source_ = "127.0.0.2";
  headers_.set("X-Forwarded-For", "203.0.113.9");
  headers_.set("Forwarded", "for=203.0.113.9;proto=https");
  headers_.set("X-Forwarded-Proto", "https");
  EXPECT_EQ(Account("login", "Nobody", "not-the-password").status, 401);
  EXPECT_TRUE(WaitForLog("Failed login for \"Nobody\" from 127.0.0.2"));
  ASSERT_EQ(Account("signup", "Ada", "secret-Ada").status, 200);
  EXPECT_EQ(Account("login", "Ada", "secret-Ada").setCookie.find("Secure"), std::string::npos);

  // From a trusted proxy: the rightmost hop that is not a proxy, past a client's forgery.
  source_ = "127.0.0.1";
  headers_.clear();
  headers_.set("X-Forwarded-For", "6.6.6.6, 203.0.113.7, 10.1.2.3");
  EXPECT_EQ(Account("login", "Nobody", "not-the-password").status, 401);
  EXPECT_TRUE(WaitForLog("Failed login for \"Nobody\" from 203.0.113.7"));
  EXPECT_EQ(Account("login", "Ada", "secret-Ada").setCookie.find("Secure"), std::string::npos);
  headers_.set("X-Forwarded-Proto", "https");
  EXPECT_NE(Account("login", "Ada", "secret-Ada").setCookie.find("; Secure"), std::string::npos);
  headers_.clear();
  headers_.set("Forwarded", "for=\"[2001:db8::7]:4711\";proto=https");
  EXPECT_EQ(Account("login", "Nobody", "not-the-password").status, 401);
  EXPECT_TRUE(WaitForLog("Failed login for \"Nobody\" from 2001:db8::7"));

  // The connection caps hold per client behind the proxy, not for the proxy as a whole.
  headers_.clear();
  headers_.set("X-Forwarded-For", "203.0.113.7");
  net::io_context ioc;  // outlives the sockets
  std::vector<std::unique_ptr<tcp::socket>> kept;
  for (int i = 0; i < 2; ++i) {
    kept.push_back(std::make_unique<tcp::socket>(ioc));
    EXPECT_EQ(Visit(*kept.back(), "127.0.0.1").first, 200) << i;
  }
  tcp::socket third(ioc);
  const auto refused = Visit(third, "127.0.0.1");
  EXPECT_EQ(refused.first, 503);
  EXPECT_NE(refused.second.find("Too many connections from this address"), std::string::npos);
  headers_.set("X-Forwarded-For", "203.0.113.8");
  for (int i = 0; i < 2; ++i) {
    kept.push_back(std::make_unique<tcp::socket>(ioc));
    EXPECT_EQ(Visit(*kept.back(), "127.0.0.1").first, 200) << i;
  }
  // And a peer that is no proxy still has its own share.
  headers_.clear();
  tcp::socket direct(ioc);
  EXPECT_EQ(Visit(direct, "127.0.0.2").first, 200);
  EXPECT_EQ(StopRoom(), 0);
}

TEST_F(SlotroomTest, APROXYProtocolHeaderNamesTheClientOfATrustedProxy) {
  StartRoom({"--set", "TRUSTEDPROXIES=127.0.0.1", "--set", "PROXYPROTOCOL=on", "--set",
             "LOGINDELAY=0"});
  const std::string v2 = std::string("\r\n\r\n\0\r\nQUIT\n\x21\x11\x00\x0c", 16) +
                         std::string("\xcb\x00\x71\x05\x7f\x00\x00\x01\x30\x39\x1e\x2d", 12);
  const struct {
    const char* source;
    std::string header;
    const char* status;  // the answer's status line, or "" when the room closes unanswering
    const char* logged;  // the address the failed login names, or nullptr
  } cases[] = {
      {"127.0.0.1", "PROXY TCP4 203.0.113.7 127.0.0.1 5555 7717\r\n", "HTTP/1.1 401",
       "203.0.113.7"},
      {"127.0.0.1", v2, "HTTP/1.1 401", "203.0.113.5"},
      {"127.0.0.1", "PROXY UNKNOWN\r\n", "HTTP/1.1 401", "127.0.0.1"},
      // A trusted proxy that sends no header is closed.
      {"127.0.0.1", "", "", nullptr},
      // Any other peer sends none; one that does is not believed (and is no request).
      {"127.0.0.2", "", "HTTP/1.1 401", "127.0.0.2"},
      {"127.0.0.2", "PROXY TCP4 203.0.113.99 127.0.0.1 5555 7717\r\n", "", nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "Nobody" + std::to_string(++n);
    const std::string answer = Exchange(port_, c.source, c.header + LoginRequest(port_, name));
    EXPECT_EQ(answer.substr(0, std::string(c.status).size()), c.status) << n << ": " << answer;
    if (c.logged != nullptr) {
      EXPECT_TRUE(WaitForLog("Failed login for \"" + name + "\" from " + c.logged)) << n;
    }
  }
  EXPECT_TRUE(WaitForLog("Closed a connection from the proxy 127.0.0.1: no PROXY protocol header"));
  EXPECT_EQ(StopRoom(), 0);
}

TEST_F(SlotroomTest, ProxyAndCertificateSettingsThatDoNotGoTogetherAreRefused) {
  const struct {
    std::vector<std::string> flags;
    const char* says;
  } cases[] = {
      {{"--set", "TRUSTEDPROXIES=127.0.0.1 localhost"}, "not \"localhost\""},
      {{"--set", "TRUSTEDPROXIES=10.0.0.0/33"}, "Room.TRUSTEDPROXIES"},
      {{"--set", "PROXYPROTOCOL=on"}, "Room.PROXYPROTOCOL=on takes the header from"},
      {{"--set", "TLSCERT=cert.pem"}, "Room.TLSCERT and Room.TLSKEY go together"},
      {{"--set", "REDIRECTHTTP=127.0.0.1:0"}, "Room.REDIRECTHTTP redirects to HTTPS"},
      {{"--set", "REDIRECTHTTP=80"}, "Room.REDIRECTHTTP"},
  };
  for (const auto& c : cases) {
    const RunResult r = RunToEnd(SLOTROOM_PATH, Args(c.flags));
    EXPECT_EQ(r.status, 2) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

}  // namespace
}  // namespace slothost::room::testing
