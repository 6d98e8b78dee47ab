// End to end: the real slotroom, started on a free loopback port with a fresh data
// directory, spoken to over real HTTP and WebSocket connections as a client would.
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "room/testing/room_process.h"

namespace slothost::room {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace fs = std::filesystem;
using tcp = net::ip::tcp;
using Json = nlohmann::json;
using testing::RoomProcess;
using testing::RunToEnd;

struct Answer {
  int status = 0;
  std::string body;
  std::string setCookie;
  std::string contentType;
  Json json;
};

// The session cookie's name=value from a Set-Cookie header.
std::string CookiePair(const std::string& setCookie) {
  return setCookie.substr(0, setCookie.find(';'));
}

struct Frame {
  bool binary = false;
  std::string bytes;
  Json json() const { return Json::parse(bytes, nullptr, false); }
};

// A game connection.
class Player {
 public:
  explicit Player(uint16_t port) : port_(port) {}

  // The upgrade; false when the room declines it.
  bool Connect(const std::string& cookie, const std::string& origin,
               const std::string& target = "/ws") {
    tcp::socket& socket = ws_.next_layer();
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_));
    ws_.set_option(websocket::stream_base::decorator([cookie, origin](websocket::request_type& req) {
      if (!cookie.empty()) req.set(http::field::cookie, cookie);
      if (!origin.empty()) req.set(http::field::origin, origin);
    }));
    beast::error_code ec;
    ws_.handshake("127.0.0.1:" + std::to_string(port_), target, ec);
    return !ec;
  }

  Frame Read() {
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws_.read(buffer, ec);
    if (ec) {
      closed_ = true;
      return {};
    }
    return {ws_.got_binary(), beast::buffers_to_string(buffer.data())};
  }
  // The next text frame's JSON, skipping binary frames.
  Json ReadJson() {
    for (;;) {
      Frame f = Read();
      if (closed_) return Json();
      if (!f.binary) return f.json();
    }
  }
  // Reads until the room closes the connection; the reason of its "closing" message.
  std::string ReadUntilClosed() {
    std::string reason;
    while (!closed_) {
      Frame f = Read();
      if (!f.binary && !closed_) {
        Json j = f.json();
        if (j.value("type", "") == "closing") reason = j.value("reason", "");
      }
    }
    return reason;
  }
  void SendBinary(const std::string& bytes) {
    ws_.binary(true);
    ws_.write(net::buffer(bytes));
  }
  void SendText(const std::string& text) {
    ws_.text(true);
    ws_.write(net::buffer(text));
  }
  bool closed() const { return closed_; }

 private:
  uint16_t port_;
  net::io_context ioc_;
  websocket::stream<tcp::socket> ws_{ioc_};
  bool closed_ = false;
};

class SlotroomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/slotroom-e2eXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    base_ = pattern;
    data_ = base_ / "data";
    web_ = base_ / "web";
    fs::create_directories(web_ / "assets" / "reels");
    std::ofstream(web_ / "index.html") << "<p>the web client</p>";
    std::ofstream(web_ / "assets" / "reels" / "cherry.svg") << "<svg/>";
    std::ofstream(base_ / "secret.txt") << "outside the web root";
  }
  void TearDown() override {
    room_.reset();
    fs::remove_all(base_);
  }

  std::vector<std::string> Args(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> args = {"--data",          data_.string(),
                                     "--listen",        "127.0.0.1:0",
                                     "--module",        SLOTHOST_MODULE_PATH,
                                     "--web",           web_.string(),
                                     "--set",           "PWHASH=test",
                                     "--set",           "LOGINDELAY=20"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  void StartRoom(const std::vector<std::string>& extra = {}, bool console = true) {
    room_ = std::make_unique<RoomProcess>();
    ASSERT_TRUE(room_->Start(SLOTROOM_PATH, Args(extra), console,
                             (base_ / "stderr.txt").string()));
    const auto address = room_->WaitForAddress();
    ASSERT_TRUE(address) << "slotroom printed no address:\n" << room_->output();
    const size_t colon = address->rfind(':');
    port_ = static_cast<uint16_t>(std::stoi(address->substr(colon + 1)));
    origin_ = "http://127.0.0.1:" + std::to_string(port_);
  }

  // Stops the room with `signal`; each connected player is told why and closed.
  int StopRoom(std::vector<Player*> players = {}, int signal = SIGTERM) {
    room_->Signal(signal);
    for (Player* p : players) EXPECT_EQ(p->ReadUntilClosed(), "The room is shutting down");
    const int status = room_->Wait();
    if (status != 0) ADD_FAILURE() << "slotroom's standard error:\n" << StandardError();
    return status;
  }

  std::string StandardError() const {
    std::ifstream in(base_ / "stderr.txt");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  Answer Call(http::verb verb, const std::string& target, const std::string& body = "",
              const std::string& cookie = "", const std::string& origin = "",
              bool upgrade = false) {
    net::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_));
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    if (!cookie.empty()) req.set(http::field::cookie, cookie);
    if (!origin.empty()) req.set(http::field::origin, origin);
    if (!body.empty()) req.set(http::field::content_type, "application/json");
    if (upgrade) {
      req.set(http::field::connection, "Upgrade");
      req.set(http::field::upgrade, "websocket");
      req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
      req.set(http::field::sec_websocket_version, "13");
    }
    req.body() = body;
    req.prepare_payload();
    http::write(socket, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    Answer a;
    a.status = static_cast<int>(res.result_int());
    a.body = res.body();
    a.setCookie = std::string(res[http::field::set_cookie]);
    a.contentType = std::string(res[http::field::content_type]);
    a.json = Json::parse(a.body, nullptr, false);
    return a;
  }

  Answer Account(const char* what, const std::string& name, const std::string& password) {
    return Call(http::verb::post, std::string("/api/") + what,
                Json{{"name", name}, {"password", password}}.dump());
  }

  // Signs up `name` and returns the Cookie header value of its session.
  std::string SignUp(const std::string& name) {
    const Answer a = Account("signup", name, "secret-" + name);
    EXPECT_EQ(a.status, 200) << a.body;
    return CookiePair(a.setCookie);
  }

  std::unique_ptr<Player> Join(const std::string& cookie, const std::string& target = "/ws") {
    auto p = std::make_unique<Player>(port_);
    EXPECT_TRUE(p->Connect(cookie, origin_, target));
    return p;
  }

  fs::path base_, data_, web_;
  std::unique_ptr<RoomProcess> room_;
  uint16_t port_ = 0;
  std::string origin_;
};

TEST_F(SlotroomTest, FirstRunCreatesTheDataDirectory) {
  StartRoom();
  for (const char* file : {"halverin.ini", "accounts.db", "slotroom.log", "system/slots.dll",
                           "system/bivbx11.dll", "system/threed.vbx", "system/hx000001.wav",
                           "system/hx000002.hx", "download/reels/cherry.svg"}) {
    EXPECT_TRUE(fs::is_regular_file(data_ / file)) << file;
  }
  EXPECT_TRUE(fs::is_directory(data_ / "screens"));
  std::ifstream ini(data_ / "halverin.ini");
  const std::string text((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("[Config]"), std::string::npos);
  EXPECT_NE(text.find("SCREENPATH="), std::string::npos);
  EXPECT_NE(text.find("[Room]"), std::string::npos);
  EXPECT_EQ(StopRoom(), 0);
}

TEST_F(SlotroomTest, SignUpLogInAndWrongPassword) {
  StartRoom();
  const Answer signup = Account("signup", "Alice", "correct horse");
  ASSERT_EQ(signup.status, 200) << signup.body;
  EXPECT_EQ(signup.json["name"], "Alice");
  const int id = signup.json["id"].get<int>();
  EXPECT_GT(id, 0);
  EXPECT_NE(signup.setCookie.find("slotroom_session="), std::string::npos);
  EXPECT_NE(signup.setCookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(signup.setCookie.find("SameSite=Strict"), std::string::npos);

  struct Case {
    const char* what;
    std::string name, password;
    int status;
  } cases[] = {
      {"signup", "alice", "another pass", 409},   // names are unique without regard to case
      {"signup", "", "long enough", 400},
      {"signup", std::string(41, 'x'), "long enough", 400},
      {"signup", "Tab\tName", "long enough", 400},
      {"signup", "Bob", "short", 400},
      {"login", "Alice", "wrong password", 401},
      {"login", "Nobody", "correct horse", 401},
      {"login", "ALICE", "correct horse", 200},
  };
  for (const Case& c : cases) {
    const Answer a = Account(c.what, c.name, c.password);
    EXPECT_EQ(a.status, c.status) << c.what << " " << c.name << " / " << c.password << ": " << a.body;
    EXPECT_EQ(a.contentType, "application/json");
    if (c.status == 200) {
      EXPECT_EQ(a.json["id"], id);
    }
  }
  EXPECT_EQ(Call(http::verb::post, "/api/login", "not json").status, 400);

  const std::string cookie = CookiePair(Account("login", "alice", "correct horse").setCookie);
  const Answer me = Call(http::verb::get, "/api/me", "", cookie);
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(me.json["name"], "Alice");
  EXPECT_EQ(Call(http::verb::get, "/api/me").status, 401);
  EXPECT_EQ(Call(http::verb::post, "/api/logout", "", cookie).status, 200);
  EXPECT_EQ(Call(http::verb::get, "/api/me", "", cookie).status, 401);
  EXPECT_EQ(StopRoom(), 0);
}

TEST_F(SlotroomTest, UpgradeNeedsTheSessionAndTheRoomsOrigin) {
  StartRoom();
  const std::string cookie = SignUp("Carol");
  struct Case {
    const char* label;
    std::string cookie, origin;
    int status;
  } cases[] = {
      {"no cookie", "", origin_, 401},
      {"unknown session", "slotroom_session=" + std::string(64, 'a'), origin_, 401},
      {"foreign origin", cookie, "http://evil.example", 403},
      {"no origin", cookie, "", 403},
  };
  for (const Case& c : cases) {
    Player p(port_);
    EXPECT_FALSE(p.Connect(c.cookie, c.origin)) << c.label;
    EXPECT_EQ(Call(http::verb::get, "/ws", "", c.cookie, c.origin, true).status, c.status)
        << c.label;
  }
  Player p(port_);
  ASSERT_TRUE(p.Connect(cookie, origin_));
  const Json welcome = p.ReadJson();
  EXPECT_EQ(welcome["type"], "welcome");
  EXPECT_EQ(welcome["player"]["name"], "Carol");
  EXPECT_EQ(welcome["view"], "play");
  EXPECT_TRUE(welcome["files"].is_array());
  EXPECT_TRUE(welcome["size"].is_number());
  EXPECT_EQ(StopRoom({&p}), 0);
}

TEST_F(SlotroomTest, AFrameOverTheLimitClosesTheConnection) {
  StartRoom();
  auto p = Join(SignUp("Dave"));
  ASSERT_EQ(p->ReadJson()["type"], "welcome");
  p->SendBinary(std::string(257, '\x05'));
  EXPECT_EQ(p->ReadUntilClosed(), "Message too long");
  EXPECT_EQ(StopRoom(), 0);
}

TEST_F(SlotroomTest, ASecondConnectionReplacesTheFirst) {
  StartRoom();
  const std::string cookie = SignUp("Erin");
  auto first = Join(cookie);
  const Json w1 = first->ReadJson();
  auto second = Join(cookie);
  EXPECT_EQ(first->ReadUntilClosed(), "You joined from another window");
  const Json w2 = second->ReadJson();
  EXPECT_EQ(w2["type"], "welcome");
  EXPECT_GT(w2["handle"].get<int>(), w1["handle"].get<int>());  // handles are never reused
  room_->Type("who");
  EXPECT_TRUE(room_->WaitForOutput("1 playing"));
  EXPECT_EQ(StopRoom({second.get()}), 0);
}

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

TEST_F(SlotroomTest, WithoutAWebClientTheRootPageSaysHowToConnect) {
  StartRoom({"--web", (base_ / "nothing").string()});
  const Answer a = Call(http::verb::get, "/");
  EXPECT_EQ(a.status, 200);
  EXPECT_NE(a.body.find("/api/signup"), std::string::npos);
  EXPECT_EQ(StopRoom({}, SIGINT), 0);
}

TEST_F(SlotroomTest, AddUserReadsThePasswordFromStandardInput) {
  const auto added = RunToEnd(SLOTROOM_PATH, Args({"adduser", "Frank"}), "pass-word\n");
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(RunToEnd(SLOTROOM_PATH, Args({"adduser", "frank"}), "pass-word\n").status, 1);
  StartRoom();
  EXPECT_EQ(Account("login", "Frank", "pass-word").status, 200);
  EXPECT_EQ(StopRoom(), 0);
}

TEST_F(SlotroomTest, BadSettingsAndAnIncompleteModuleExitWithStatusTwo) {
  struct Case {
    const char* label;
    std::vector<std::string> extra;
    const char* message;
  } cases[] = {
      {"listen", {"--listen", "nowhere"}, "LISTEN"},
      {"node byte", {"--set", "NODEBYTE=300"}, "NODEBYTE"},
      {"unknown", {"--set", "COLOUR=blue"}, "COLOUR"},
      {"flag", {"--frobnicate"}, "--frobnicate"},
      {"module", {"--module", PARTIAL_MODULE_PATH}, "lacks the entry point WEP"},
      {"no module", {"--module", (base_ / "none.so").string()}, "cannot load the module"},
  };
  for (const Case& c : cases) {
    const auto r = RunToEnd(SLOTROOM_PATH, Args(c.extra));
    EXPECT_EQ(r.status, 2) << c.label << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.label << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.label << ": " << r.err;
  }
  // A bad value in halverin.ini itself.
  fs::create_directories(data_);
  std::ofstream(data_ / "halverin.ini") << "[Config]\nSCREENPATH=screens\\\n[Room]\nSIGNUP=maybe\n";
  const auto r = RunToEnd(SLOTROOM_PATH, Args());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("SIGNUP"), std::string::npos) << r.err;
}

TEST_F(SlotroomTest, HelpDocumentsEveryFlag) {
  const auto r = RunToEnd(SLOTROOM_PATH, {"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* word : {"--data", "--listen", "--module", "--web", "--set", "adduser", "LISTEN",
                           "NODEBYTE", "SIGNUP", "PROCESSINTERVAL", "SCREENPATH", "DOWNLOADPATH"}) {
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace slothost::room
