// HTTP itself: the static files, health and metrics, the headers of every answer, the caps
// on connections, the Host check, and the log's escapes of what clients send.
#include <fstream>
#include <iterator>

#include "room/testing/slotroom_fixture.h"

namespace slothost::room::testing {
namespace {

TEST_F(SlotroomTest, StaticFilesHealthAndMetrics) {
  StartRoom();
  struct Case {
    const char* target;
    int status;
    const char* body;  // a part of it
  } cases[] = {
      {"/", 200, "the web client"},
      {"/?view=scoreboard", 200, "the web client"},
      {"/index.html", 200, "the web client"},
      {"/assets/reels/cherry.svg", 200, "<svg/>"},
      {"/../secret.txt", 404, ""},
      {"/assets/../../secret.txt", 404, ""},
      {"/missing.js", 404, ""},
      {"/assets/link.txt", 404, ""},  // a symbolic link out of the root
      {"/js/app.js", 200, "the page's script"},
      {"/styles.css", 200, "the page's style"},
      {"/node_modules/pkg/index.js", 404, ""},
      {"/tests/page.test.mjs", 404, ""},
      {"/package.json", 404, ""},
      {"/CMakeLists.txt", 404, ""},
      {"/js/../package.json", 404, ""},
      {"/healthz", 200, "ok"},
      {"/metrics", 200, "slotroom_players_online 0"},
      {"/client/../halverin.ini", 404, ""},
      {"/client/secret.txt", 404, ""},
  };
  for (const Case& c : cases) {
    const Answer a = Call(http::verb::get, c.target);
    EXPECT_EQ(a.status, c.status) << c.target;
    EXPECT_NE(a.body.find(c.body), std::string::npos) << c.target << ": " << a.body;
  }
  EXPECT_EQ(Call(http::verb::get, "/assets/reels/cherry.svg").contentType, "image/svg+xml");
  EXPECT_EQ(StopRoom(), 0);
}

TEST_F(SlotroomTest, EveryAnswerCarriesTheSecurityHeadersAndHeadAnswersEveryGetRoute) {
  StartRoom();
  const std::string cookie = SignUp("Heidi");
  const std::string socket = "ws://127.0.0.1:" + std::to_string(port_);
  struct Case {
    http::verb verb;
    const char* target;
    int status;
  } cases[] = {
      {http::verb::get, "/", 200},          {http::verb::get, "/js/app.js", 200},
      {http::verb::get, "/styles.css", 200}, {http::verb::get, "/assets/reels/cherry.svg", 200},
      {http::verb::get, "/healthz", 200},   {http::verb::get, "/metrics", 200},
      {http::verb::get, "/api/me", 200},    {http::verb::get, "/api/fairness", 200},
      {http::verb::get, "/missing.js", 404}, {http::verb::post, "/api/login", 400},
      {http::verb::put, "/", 405},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(http::to_string(c.verb)) + " " + c.target;
    const Answer get = Call(c.verb, c.target, "", cookie);
    EXPECT_EQ(get.status, c.status) << what;
    const std::string csp(get.header["Content-Security-Policy"]);
    for (const std::string& part : {std::string("default-src 'self'"), std::string("script-src 'self'"),
                                    "connect-src 'self' " + socket, std::string("frame-ancestors 'none'")}) {
      EXPECT_NE(csp.find(part), std::string::npos) << what << ": " << csp;
    }
    EXPECT_EQ(csp.find("unsafe"), std::string::npos) << what << ": " << csp;
    EXPECT_EQ(get.header["X-Frame-Options"], "DENY") << what;
    EXPECT_EQ(get.header["Referrer-Policy"], "no-referrer") << what;
    if (c.verb != http::verb::get) continue;
    const Answer head = Call(http::verb::head, c.target, "", cookie);
    EXPECT_EQ(head.status, c.status) << "HEAD " << c.target;
    EXPECT_EQ(head.body, "") << "HEAD " << c.target;
    EXPECT_EQ(head.header[http::field::content_length], std::to_string(get.body.size()))
        << "HEAD " << c.target;
    EXPECT_EQ(head.header[http::field::content_type], get.header[http::field::content_type])
        << "HEAD " << c.target;
  }
  EXPECT_EQ(StopRoom(), 0);
}

// A connection beyond a cap is answered at once, neither left in the listen backlog nor
// closed without a word; the caps are that of the descriptors and that of one address.
TEST_F(SlotroomTest, AConnectionBeyondACapIsAnswered503) {
  struct Case {
    const char* name;
    std::optional<uint64_t> openFiles;
    std::vector<std::string> settings;
    int held;  // connections from 127.0.0.1 that fill the cap
    const char* refusal;
    int fromAnotherAddress;  // the status of a connection from 127.0.0.2 then
    const char* logged;
  } cases[] = {
      {"descriptors", 64 + 2 * 4, {}, 4, "The room is full", 503,
       "At most 4 connections: the limit of open files is 72"},
      {"address", std::nullopt, {"--set", "CONNECTIONSPERADDRESS=3"}, 3,
       "Too many connections from this address", 200, "Listening on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openFiles_ = c.openFiles;
    StartRoom(c.settings);
    net::io_context ioc;
    std::vector<std::unique_ptr<tcp::socket>> held;
    for (int i = 0; i < c.held; ++i) {
      held.push_back(std::make_unique<tcp::socket>(ioc));
      ASSERT_EQ(Visit(*held.back(), "127.0.0.1").first, 200) << i;
    }
    tcp::socket extra(ioc);
    const auto [status, body] = Visit(extra, "127.0.0.1");
    EXPECT_EQ(status, 503) << body;
    EXPECT_NE(body.find(c.refusal), std::string::npos) << body;
    char byte;
    beast::error_code ec;
    extra.read_some(net::buffer(&byte, 1), ec);
    EXPECT_EQ(ec, net::error::eof);  // and closed
    tcp::socket other(ioc);
    EXPECT_EQ(Visit(other, "127.0.0.2").first, c.fromAnotherAddress);
    held.clear();
    EXPECT_EQ(StopRoom(), 0);
    EXPECT_NE(StandardError().find(c.logged), std::string::npos) << StandardError();
  }
}

TEST_F(SlotroomTest, AForeignHostIsRefusedSoThatRebindingCannotReachTheRoom) {
  StartRoom({"--set", "ORIGINS=https://slots.example.org"});
  const std::string cookie = SignUp("Ivan");
  const std::string port = ":" + std::to_string(port_);
  const struct {
    std::string host;
    int status;
  } cases[] = {
      {"127.0.0.1" + port, 200},
      {"localhost" + port, 200},
      {"slots.example.org", 200},
      {"attacker.example" + port, 421},
      {"127.0.0.2" + port, 421},
  };
  for (const auto& c : cases) {
    host_ = c.host;
    EXPECT_EQ(Call(http::verb::get, "/").status, c.status) << c.host;
    EXPECT_EQ(Call(http::verb::get, "/api/me", "", cookie).status, c.status) << c.host;
    const std::string origin = "http://" + c.host;
    const Answer signup = Call(http::verb::post, "/api/signup",
                               Json{{"name", "Rebound"}, {"password", "secret-x"}}.dump(), "", origin);
    EXPECT_EQ(signup.status == 421, c.status == 421) << c.host << ": " << signup.status;
    EXPECT_EQ(Call(http::verb::get, "/ws", "", cookie, origin, true).status,
              c.status == 421 ? 421 : 101)
        << c.host;
  }
  EXPECT_EQ(StopRoom(), 0);
}

TEST_F(SlotroomTest, TheLogEscapesWhatPlayersSend) {
  StartRoom();
  Seat pat = Enter(SignUp("Pat"));
  pat.player->SendBinary(Command(OpenFileCommand{"no such\n2030-01-01 [room] forged"}));
  EXPECT_TRUE(Is<FileInfoReply>(pat.player->ReadMessage()));
  EXPECT_EQ(StopRoom({pat.player.get()}), 0);
  std::ifstream in(data_ / "slotroom.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The player's text stays inside the line of the player's instance.
  const size_t at = log.find("no such");
  ASSERT_NE(at, std::string::npos) << log;
  const std::string line = log.substr(log.rfind('\n', at) + 1, log.find('\n', at) - log.rfind('\n', at));
  EXPECT_NE(line.find("[1 Pat] "), std::string::npos) << line;
  EXPECT_NE(line.find("forged"), std::string::npos) << line;
  EXPECT_EQ(log.find("\n2030-01-01"), std::string::npos) << log;
}

TEST_F(SlotroomTest, EveryHostileTextReachesTheLogUnderOneRule) {
  StartRoom();
  Seat pat = Enter(SignUp("Pat"));
  // The module's texts are Windows-1252, turned into UTF-8 before they are written: its
  // bytes 0x80 to 0x9f are printable there (or U+FFFD), so no C1 control or bidirectional
  // override of a path reaches the log. Its own \xNN escapes, and a path's backslashes,
  // take the one rule too: escaped again, so that a path cannot pass for an escape.
  struct Case {
    std::string path;     // a download the player asks for
    std::string escaped;  // how the log line shows it
  } cases[] = {
      {"ctl\x01", "ctl\\\\x01"},
      {"\\x0a2030-01-01T00:00:00.000Z [room] Operator credit",
       "\\\\x0a2030-01-01T00:00:00.000Z [room] Operator credit"},
      {"csi\xc2\x9b" "2J", "csi\xc3\x82\xe2\x80\xba" "2J"},
      {"osc\xc2\x9d" "0;x", "osc\xc3\x82\xef\xbf\xbd" "0;x"},
      {"raw\x9b" "2J", "raw\xe2\x80\xba" "2J"},
      {"bidi\xe2\x80\xaegpj", "bidi\xc3\xa2\xe2\x82\xac\xc2\xae" "gpj"},
      {"sep\xe2\x80\xa8" "2030-01-01 [room] forged",
       "sep\xc3\xa2\xe2\x82\xac\xc2\xa8" "2030-01-01 [room] forged"},
  };
  for (const Case& c : cases) {
    pat.player->SendBinary(Command(OpenFileCommand{c.path}));
    EXPECT_TRUE(Is<FileInfoReply>(pat.player->ReadMessage()));
  }
  // A login name with the same characters; none may reach the log raw either.
  Account("login", "Eve\xc2\x9b\xe2\x80\xae", "whatever-password");
  EXPECT_EQ(StopRoom({pat.player.get()}), 0);
  std::ifstream in(data_ / "slotroom.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const Case& c : cases) {
    EXPECT_NE(log.find(c.escaped + "\n"), std::string::npos) << c.escaped << "\n" << log;
  }
  EXPECT_NE(log.find("Eve\\u009b\\u202e"), std::string::npos) << log;
  for (const char* raw : {"\x01", "\xc2\x9b", "\xc2\x9d", "\x9b", "\xe2\x80\xae", "\xe2\x80\xa8"}) {
    EXPECT_EQ(log.find(raw), std::string::npos) << "raw bytes in the log:\n" << log;
  }
  EXPECT_EQ(log.find(" \\x0a2030"), std::string::npos) << "a path passed for an escape:\n" << log;
}

}  // namespace
}  // namespace slothost::room::testing
