// End to end: the room over HTTPS and wss:// with a certificate made for the test, the
// certificate read again on SIGHUP under play, and files that do not load.
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <fstream>
#include <string>

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>

#include "room/testing/slotroom_fixture.h"

namespace slothost::room::testing {
namespace {

namespace ssl = net::ssl;

// A self-signed certificate for 127.0.0.1 named `name`, and its key, in `dir`.
void MakeCertificate(const fs::path& dir, const std::string& name) {
  // The common name is what Https reads back as `peer`, and so how a test tells which certificate
  // the room served. The address it is valid for stands in subjectAltName.
  const RunResult r = RunToEnd(
      "/usr/bin/openssl",
      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
       (dir / (name + ".key")).string(), "-out", (dir / (name + ".pem")).string(), "-days", "2",
       "-subj", "/CN=" + name, "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"});
  ASSERT_EQ(r.status, 0) << r.err;
}

// Each certificate is self-signed, so loading it makes it its own trust anchor. With both names
// one context goes on working after the room changes certificates. A maxVersion of 0 leaves the
// library's own limit.
std::shared_ptr<ssl::context> Trusting(const fs::path& dir, const std::vector<std::string>& names,
                                       int maxVersion = 0) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  for (const auto& name : names) context->load_verify_file((dir / (name + ".pem")).string());
  context->set_verify_mode(ssl::verify_peer);
  if (maxVersion != 0) SSL_CTX_set_max_proto_version(context->native_handle(), maxVersion);
  return context;
}

// The fields fill in order, and a failure leaves the rest at their defaults: `handshake` false
// means that TLS was refused, and true with status 0 that the request failed after it.
struct TlsAnswer {
  bool handshake = false;
  std::string peer;  // the certificate's common name
  int status = 0;
  http::fields header;
  std::string body;
};

// One request over a TLS connection of its own.
TlsAnswer Https(uint16_t port, ssl::context& context, http::verb verb, const std::string& target,
                const std::string& body = "", const std::string& cookie = "") {
  net::io_context ioc;
  beast::ssl_stream<tcp::socket> stream(ioc, context);
  stream.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  TlsAnswer a;
  beast::error_code ec;
  // A refused handshake is a result the tests ask for, so it comes back as an error code. The
  // connect above throws instead, as a room that does not listen is not an expected case.
  stream.handshake(ssl::stream_base::client, ec);
  if (ec) return a;
  a.handshake = true;
  // get1 hands over a reference of our own, which X509_free gives back. The name is read before
  // the request, so `peer` is set even if the request fails.
  if (X509* cert = SSL_get1_peer_certificate(stream.native_handle())) {
    char name[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, name, sizeof name);
    a.peer = name;
    X509_free(cert);
  }
  http::request<http::string_body> req{verb, target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  req.set(http::field::origin, "https://127.0.0.1:" + std::to_string(port));
  if (!cookie.empty()) req.set(http::field::cookie, cookie);
  if (!body.empty()) req.set(http::field::content_type, "application/json");
  req.body() = body;
  req.prepare_payload();
  http::write(stream, req, ec);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  // Skipped after a failed write, whose error then leads to the same early return.
  if (!ec) http::read(stream, buffer, res, ec);
  if (ec) return a;
  a.status = static_cast<int>(res.result_int());
  a.header = res.base();
  a.body = res.body();
  return a;
}

// The room is given two fixed paths, cert.pem and key.pem. Use() changes the files behind them,
// and SIGHUP makes the room read them again, so a test can change certificates without a restart.
class TlsTest : public SlotroomTest {
 protected:
  void SetUp() override {
    SlotroomTest::SetUp();
    for (const char* name : {"first", "second"}) MakeCertificate(base_, name);
    Use("first");
  }
  // Puts `name`'s certificate and key where TLSCERT and TLSKEY point.
  void Use(const std::string& name) {
    // Without overwrite_existing the second call of Use() would throw, as the file is there
    // already. Certificate and key are replaced together, before any signal, because a pair that
    // does not match is refused.
    fs::copy_file(base_ / (name + ".pem"), base_ / "cert.pem", fs::copy_options::overwrite_existing);
    fs::copy_file(base_ / (name + ".key"), base_ / "key.pem", fs::copy_options::overwrite_existing);
  }
  std::vector<std::string> Tls() const {
    return {"--set", "TLSCERT=" + (base_ / "cert.pem").string(), "--set",
            "TLSKEY=" + (base_ / "key.pem").string()};
  }
  // Signs `name` up over HTTPS; the session's Cookie header value.
  std::string SecureSignUp(ssl::context& trust, const std::string& name) {
    const TlsAnswer a = Https(port_, trust, http::verb::post, "/api/signup",
                              Json{{"name", name}, {"password", "secret-" + name}}.dump());
    EXPECT_EQ(a.status, 200) << a.body;
    const std::string setCookie(a.header[http::field::set_cookie]);
    EXPECT_NE(setCookie.find("; Secure"), std::string::npos) << setCookie;
    return CookiePair(setCookie);
  }
  std::unique_ptr<GameClient> SecureJoin(std::shared_ptr<ssl::context> trust,
                                         const std::string& cookie) {
    auto p = std::make_unique<GameClient>(port_, std::move(trust));
    EXPECT_TRUE(p->Connect(cookie, "https://127.0.0.1:" + std::to_string(port_)));
    // Welcome and score are both read here, so the next message a caller reads is the answer to
    // its own spin.
    EXPECT_EQ(p->ReadJson()["type"], "welcome");
    ScoreOf(p->ReadMessage());
    return p;
  }
};

TEST_F(TlsTest, TheRoomPlaysOverWssAndTakesANewCertificateOnSighupDroppingNobody) {
  StartRoom(Tls());
  EXPECT_NE(room_->output().find("https://127.0.0.1:"), std::string::npos);
  // Trusts both certificates from the start, since `trust` serves on both sides of the change.
  auto trust = Trusting(base_, {"first", "second"});
  const TlsAnswer page = Https(port_, *trust, http::verb::get, "/");
  EXPECT_EQ(page.peer, "first");
  EXPECT_EQ(page.status, 200);
  // 365 days of 86400 seconds make 31536000.
  EXPECT_EQ(page.header[http::field::strict_transport_security], "max-age=31536000");
  // Only TLS 1.2 and 1.3; and no plain HTTP on the port.
  EXPECT_FALSE(Https(port_, *Trusting(base_, {"first"}, TLS1_1_VERSION), http::verb::get, "/")
                   .handshake);
  // The same trust succeeds with TLS 1.2, so the failure above comes from the version and not from
  // the certificate.
  EXPECT_TRUE(Https(port_, *Trusting(base_, {"first"}, TLS1_2_VERSION), http::verb::get, "/")
                  .handshake);
  EXPECT_ANY_THROW(Call(http::verb::get, "/"));

  auto ada = SecureJoin(trust, SecureSignUp(*trust, "Ada"));
  auto bob = SecureJoin(trust, SecureSignUp(*trust, "Bob"));
  EXPECT_EQ(Spin(*ada, 1)["type"], "spin");
  // A new certificate under play: the players go on over their connections, new
  // connections get it.
  Use("second");
  // The log line is awaited before the next connection, which could otherwise still be given the
  // first certificate.
  room_->Signal(SIGHUP);
  EXPECT_TRUE(WaitForLog("Reloaded the certificate"));
  EXPECT_EQ(Https(port_, *trust, http::verb::get, "/healthz").peer, "second");
  // Ada and Bob joined under the first certificate and spin over those same connections; Cy joins
  // under the second.
  EXPECT_EQ(Spin(*ada, 2)["type"], "spin");
  EXPECT_EQ(Spin(*bob, 1)["type"], "spin");
  auto cy = SecureJoin(trust, SecureSignUp(*trust, "Cy"));
  EXPECT_EQ(Spin(*cy, 1)["type"], "spin");
  // A file that does not load keeps the certificate before, and says why.
  std::ofstream(base_ / "cert.pem") << "not a certificate\n";
  // The temporary stream above closed at the end of its statement, so the bad text is in the file
  // before the signal. The key stays the second one's; the certificate alone is at fault.
  room_->Signal(SIGHUP);
  EXPECT_TRUE(WaitForLog("Kept the certificate before: Room.TLSCERT"));
  EXPECT_EQ(Https(port_, *trust, http::verb::get, "/healthz").peer, "second");
  EXPECT_EQ(Spin(*ada, 1)["type"], "spin");
  EXPECT_EQ(StopRoom({ada.get(), bob.get(), cy.get()}), 0);
}

TEST_F(TlsTest, PlainHttpIsRedirectedToHttpsOnASecondListener) {
  StartRoom([&] {
    auto args = Tls();
    // Port 0 lets the system choose the second listener's port, which the test then finds in the
    // log.
    args.insert(args.end(), {"--set", "REDIRECTHTTP=127.0.0.1:0"});
    return args;
  }());
  const size_t at = LogText().find("Redirecting plain HTTP to HTTPS on 127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << LogText();
  // Call goes to port_, so the HTTPS port is set aside while port_ names the plain listener, and
  // put back before the room is stopped.
  const uint16_t httpsPort = port_;
  // The text searched for is 45 characters long, so the port's digits begin at `at` + 45; stoi
  // stops at the first character that is no digit.
  port_ = static_cast<uint16_t>(std::stoi(LogText().substr(at + 45)));
  // The redirect keeps the path and the query and changes the scheme and the port.
  const Answer a = Call(http::verb::get, "/history.html?n=2");
  EXPECT_EQ(a.status, 308);
  EXPECT_EQ(a.header[http::field::location],
            "https://127.0.0.1:" + std::to_string(httpsPort) + "/history.html?n=2");
  // A foreign host name gets 421, not a redirect built from that name.
  host_ = "evil.example";
  EXPECT_EQ(Call(http::verb::get, "/").status, 421);
  port_ = httpsPort;
  EXPECT_EQ(StopRoom(), 0);
}

// No room is left running here: RunToEnd waits for the program, which has to give up by itself
// with status 2.
TEST_F(TlsTest, ACertificateOrKeyThatDoesNotLoadIsOneLineAndStatusTwo) {
  // The block begins as PEM but has no end line, so no certificate can be read from it.
  std::ofstream(base_ / "garbage.pem") << "-----BEGIN CERTIFICATE-----\nAAAA\n";
  // The words in capitals stand for paths known only at run time. missing.pem is not created, the
  // third case gives a certificate as the key, and the fourth pairs a certificate with the other
  // one's key.
  const struct {
    std::string cert, key;
    const char* says;
  } cases[] = {
      {"missing.pem", "first.key", "Room.TLSCERT MISSING: No such file or directory"},
      {"garbage.pem", "first.key", "Room.TLSCERT GARBAGE: not a PEM certificate chain"},
      {"first.pem", "first.pem", "Room.TLSKEY FIRST.PEM: not a PEM private key"},
      {"first.pem", "second.key", "is not the key of the certificate in"},
  };
  for (const auto& c : cases) {
    const std::string cert = (base_ / c.cert).string(), key = (base_ / c.key).string();
    const RunResult r = RunToEnd(SLOTROOM_PATH, Args({"--set", "TLSCERT=" + cert, "--set",
                                                      "TLSKEY=" + key}));
    std::string says = c.says;
    // Puts the real path in place of the word: "Room.TLSCERT MISSING: No such file or directory"
    // becomes the same line with the path of missing.pem. The lengths 7, 7 and 9 are those of the
    // words. The third takes the key's path, as the key is what fails there; the fourth case has
    // no such word and is compared as it stands.
    if (const size_t up = says.find("MISSING"); up != std::string::npos) says.replace(up, 7, cert);
    if (const size_t up = says.find("GARBAGE"); up != std::string::npos) says.replace(up, 7, cert);
    if (const size_t up = says.find("FIRST.PEM"); up != std::string::npos) says.replace(up, 9, key);
    EXPECT_EQ(r.status, 2) << says;
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    // One newline in the whole error output means one line, with nothing printed before or after
    // it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

}  // namespace
}  // namespace slothost::room::testing
