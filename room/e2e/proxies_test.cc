// End to end: the room behind the real proxies, each with the repository's configuration
// (deploy/), its addresses, ports and certificate paths put to the test's: nginx in front of
// a plain room (X-Forwarded-For), and HAProxy passing TLS through to a room with its own
// certificate (the PROXY protocol). Players from two addresses are counted apart, a client's
// forged X-Forwarded-For is ignored, and the per-address caps hold per player.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>

#include "room/testing/slotroom_fixture.h"

namespace slothost::room::testing {
namespace {

namespace ssl = net::ssl;

// Port 0 lets the system choose a free port. The acceptor closes on return, which leaves the port
// free for the proxy to bind, but does not reserve it.
uint16_t FreePort() {
  net::io_context ioc;
  tcp::acceptor a(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

// A file that cannot be opened gives an empty string, which the first Replace on it then reports.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Changes the first occurrence. A text that is not there fails the test, so an edit to the
// configuration in deploy/ cannot silently leave a real port or path in place. The assertion ends
// this helper, not the test that called it.
void Replace(std::string& text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

// Waits (at most 20 s) until something accepts on 127.0.0.1:`port`.
bool Accepting(uint16_t port) {
  // 200 tries with a pause of 100 ms make the 20 s. A try that succeeds is closed at once, without
  // sending anything.
  for (int i = 0; i < 200; ++i) {
    net::io_context ioc;
    tcp::socket s(ioc);
    beast::error_code ec;
    s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
    if (!ec) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The certificate is self-signed and made for the test, so the client does not verify it. These
// tests are about addresses; tls_test.cc checks the certificates.
std::shared_ptr<ssl::context> AnyCertificate() {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  context->set_verify_mode(ssl::verify_none);
  return context;
}

// One request over TLS from `source`; its status, Set-Cookie and body.
Answer TlsCall(uint16_t port, const std::string& source, const std::string& host,
               const std::string& target, const std::string& body,
               const http::fields& extra = {}) {
  net::io_context ioc;
  auto context = AnyCertificate();
  beast::ssl_stream<tcp::socket> stream(ioc, *context);
  tcp::socket& socket = stream.next_layer();
  socket.open(tcp::v4());
  socket.bind(tcp::endpoint(net::ip::make_address(source), 0));
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  stream.handshake(ssl::stream_base::client);
  http::request<http::string_body> req{http::verb::post, target, 11};
  req.set(http::field::host, host);
  req.set(http::field::content_type, "application/json");
  for (const auto& field : extra) req.insert(field.name_string(), field.value());
  req.body() = body;
  // Sets Content-Length from the body, so it has to follow the assignment of the body.
  req.prepare_payload();
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  Answer a;
  a.status = static_cast<int>(res.result_int());
  a.setCookie = std::string(res[http::field::set_cookie]);
  a.body = res.body();
  return a;
}

// A test makes the certificate, starts the room, picks proxyPort_, writes the proxy's
// configuration with both ports in it, starts the proxy and then runs CheckCountedApart. The room
// comes before the configuration because port_ is known once it listens.
class ProxiesTest : public SlotroomTest {
 protected:
  // The proxy's files lie in base_, so it is stopped before the fixture's own tear-down. A skipped
  // test has no proxy to stop.
  void TearDown() override {
    if (proxy_) proxy_->Stop(SIGTERM);
    proxy_.reset();
    SlotroomTest::TearDown();
  }

  // -nodes leaves the key without a passphrase, so a server can load it with nobody there to type
  // one.
  void MakeCertificate() {
    const RunResult r = RunToEnd(
        "/usr/bin/openssl",
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
         "-keyout", (base_ / "key.pem").string(), "-out", (base_ / "cert.pem").string(), "-days",
         "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1"});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  void StartProxy(const std::string& program, const std::vector<std::string>& args) {
    proxy_ = std::make_unique<RoomProcess>();
    // The room's socket pool setting is not the proxy's flag.
    const char* threads = std::getenv("SLOTROOM_TEST_THREADS");
    // Copied before unsetenv, which may invalidate the pointer that getenv returned. The variable
    // is taken away just for the start of the proxy and put back before the assertions, which may
    // leave the function early.
    const std::string saved = threads != nullptr ? threads : "";
    unsetenv("SLOTROOM_TEST_THREADS");
    const bool started = proxy_->Start(program, args, false, (base_ / "proxy.txt").string());
    if (!saved.empty()) setenv("SLOTROOM_TEST_THREADS", saved.c_str(), 1);
    ASSERT_TRUE(started);
    // proxyPort_ must be set before this call. If nothing accepts there, the failure shows what
    // the proxy wrote.
    ASSERT_TRUE(Accepting(proxyPort_)) << ReadFile(base_ / "proxy.txt");
  }

  // Through the proxy at `proxyPort_` with `host` and `origin`: players from 127.0.0.2 and
  // 127.0.0.3 are counted apart, whatever they claim in X-Forwarded-For.
  void CheckCountedApart(const std::string& host, const std::string& origin) {
    std::vector<std::string> cookies;
    for (int i = 0; i < 5; ++i) {
      const std::string name = "Player" + std::to_string(i);
      const Answer a = TlsCall(proxyPort_, "127.0.0.4", host, "/api/signup",
                               Json{{"name", name}, {"password", "secret-" + name}}.dump());
      ASSERT_EQ(a.status, 200) << a.body;
      EXPECT_NE(a.setCookie.find("; Secure"), std::string::npos) << a.setCookie;
      cookies.push_back(CookiePair(a.setCookie));
    }
    http::fields forged;
    forged.set("X-Forwarded-For", "6.6.6.6");
    const std::string failed = Json{{"name", "Player0"}, {"password", "wrong"}}.dump();
    EXPECT_EQ(TlsCall(proxyPort_, "127.0.0.2", host, "/api/login", failed, forged).status, 401);
    EXPECT_EQ(TlsCall(proxyPort_, "127.0.0.3", host, "/api/login", failed).status, 401);
    EXPECT_TRUE(WaitForLog("Failed login for \"Player0\" from 127.0.0.2"));
    EXPECT_TRUE(WaitForLog("Failed login for \"Player0\" from 127.0.0.3"));
    // Looked for after both failed logins have reached the log, so a line with the forged address
    // would be there by now.
    EXPECT_EQ(LogText().find("6.6.6.6"), std::string::npos);

    // CONNECTIONSPERADDRESS=3: three players from one address, not a fourth; another
    // address is not held back by them.
    std::vector<std::unique_ptr<GameClient>> players;
    for (int i = 0; i < 4; ++i) {
      auto p = std::make_unique<GameClient>(proxyPort_, AnyCertificate());
      p->BindTo(i < 3 ? "127.0.0.2" : "127.0.0.3");
      ASSERT_TRUE(p->Connect(cookies[i], origin)) << i;
      EXPECT_EQ(p->ReadJson()["type"], "welcome") << i;
      players.push_back(std::move(p));
    }
    // It has a cookie of its own, cookies[4], so the refusal comes from the address and not from
    // an account that is playing already.
    GameClient fourth(proxyPort_, AnyCertificate());
    fourth.BindTo("127.0.0.2");
    EXPECT_FALSE(fourth.Connect(cookies[4], origin));
    // The score follows the welcome. It has to be read first, or the spin would take it for its
    // answer.
    ScoreOf(players[0]->ReadMessage());
    EXPECT_EQ(Spin(*players[0], 1)["type"], "spin");
    players.clear();
  }

  std::unique_ptr<RoomProcess> proxy_;
  uint16_t proxyPort_ = 0;
};

TEST_F(ProxiesTest, BehindNginxEveryPlayerIsCountedByTheirOwnAddress) {
  if (!fs::exists("/usr/sbin/nginx")) GTEST_SKIP() << "nginx is not installed";
  MakeCertificate();
  StartRoom({"--set", "TRUSTEDPROXIES=127.0.0.1", "--set", "CONNECTIONSPERADDRESS=3", "--set",
             "LOGINDELAY=0"});
  proxyPort_ = FreePort();
  std::string site = ReadFile(fs::path(SLOTHOST_SOURCE_DIR) / "deploy/nginx/slotroom.conf");
  // Both listeners move to free ports on the loopback address, so the test needs no right to bind
  // 80 or 443 and does not meet a web server already running.
  Replace(site, "listen 80;", "listen 127.0.0.1:" + std::to_string(FreePort()) + ";");
  Replace(site, "listen 443 ssl;", "listen 127.0.0.1:" + std::to_string(proxyPort_) + " ssl;");
  Replace(site, "server 127.0.0.1:7717;", "server 127.0.0.1:" + std::to_string(port_) + ";");
  Replace(site, "/etc/letsencrypt/live/slots.example.org/fullchain.pem",
          (base_ / "cert.pem").string());
  Replace(site, "/etc/letsencrypt/live/slots.example.org/privkey.pem",
          (base_ / "key.pem").string());
  std::ofstream(base_ / "slotroom.conf") << site;
  const fs::path run = base_ / "nginx";
  fs::create_directories(run);
  // The site's file holds what belongs inside an http block, so this wraps it in a whole
  // configuration. The pid file and the temporary paths go under base_, where an ordinary user may
  // write, and the errors go to the file that StartProxy prints.
  std::ofstream(base_ / "nginx.conf")
      << "pid " << (run / "nginx.pid").string() << ";\n"
      << "error_log " << (base_ / "proxy.txt").string() << " warn;\n"
      << "events {}\nhttp {\n  access_log off;\n"
      << "  client_body_temp_path " << (run / "body").string() << ";\n"
      << "  proxy_temp_path " << (run / "proxy").string() << ";\n"
      << "  include " << (base_ / "slotroom.conf").string() << ";\n}\n";
  // "daemon off" keeps nginx in the foreground, so the process in proxy_ is the one that TearDown
  // signals.
  StartProxy("/usr/sbin/nginx", {"-p", run.string(), "-c", (base_ / "nginx.conf").string(),
                                 "-g", "daemon off;"});
  // nginx puts its own $host in Host, the name without the port.
  CheckCountedApart("127.0.0.1:" + std::to_string(proxyPort_), "https://127.0.0.1");
  EXPECT_EQ(StopRoom(), 0);
}

// HAProxy passes the TLS stream on unopened and so cannot add a header to the requests. The
// player's address comes in the PROXY protocol header before the stream, and an X-Forwarded-For
// inside it is the client's own, though the connection comes from a trusted address.
TEST_F(ProxiesTest, BehindHaproxyThePROXYProtocolNamesEveryPlayer) {
  if (!fs::exists("/usr/sbin/haproxy")) GTEST_SKIP() << "HAProxy is not installed";
  MakeCertificate();
  StartRoom({"--set", "TRUSTEDPROXIES=127.0.0.1", "--set", "PROXYPROTOCOL=on", "--set",
             "TLSCERT=" + (base_ / "cert.pem").string(), "--set",
             "TLSKEY=" + (base_ / "key.pem").string(), "--set", "CONNECTIONSPERADDRESS=3",
             "--set", "LOGINDELAY=0"});
  proxyPort_ = FreePort();
  std::string config = ReadFile(fs::path(SLOTHOST_SOURCE_DIR) / "deploy/haproxy/slotroom.cfg");
  Replace(config, "bind :443", "bind 127.0.0.1:" + std::to_string(proxyPort_));
  // The search text includes send-proxy-v2 to hit the server's line; that option makes HAProxy
  // send the header the room expects.
  Replace(config, "127.0.0.1:8443 send-proxy-v2",
          "127.0.0.1:" + std::to_string(port_) + " send-proxy-v2");
  std::ofstream(base_ / "haproxy.cfg") << config;
  // -db keeps HAProxy in the foreground, for the same reason as with nginx.
  StartProxy("/usr/sbin/haproxy", {"-db", "-f", (base_ / "haproxy.cfg").string()});
  // Host reaches the room as the client sent it, so here the origin carries the port.
  const std::string host = "127.0.0.1:" + std::to_string(proxyPort_);
  CheckCountedApart(host, "https://" + host);
  // The health checks' headers (LOCAL) are taken, not logged as missing.
  EXPECT_EQ(LogText().find("no PROXY protocol header"), std::string::npos);
  EXPECT_EQ(StopRoom(), 0);
}

}  // namespace
}  // namespace slothost::room::testing
