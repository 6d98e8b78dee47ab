// End to end: the real slotroom, started on a free loopback port with a fresh data
// directory, spoken to over real HTTP and WebSocket connections as a client would.
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "game/fairness.h"
#include "game/rules.h"
#include "protocol/messages.h"
#include "room/testing/room_process.h"
#include "util/coding.h"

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

// What Call hands back, copied out of the parser so that it outlives the connection. A header that
// was not sent leaves its string empty, and a body that is not JSON leaves `json` a discarded
// value instead of throwing, so a test can check the status first.
struct Answer {
  int status = 0;
  std::string body;
  std::string setCookie;
  std::string contentType;
  std::string retryAfter;
  http::fields header;  // every header of the answer
  Json json;
};

// The session cookie's name=value from a Set-Cookie header.
std::string CookiePair(const std::string& setCookie) {
  // Without a semicolon find gives npos and the whole header is returned; an empty header gives an
  // empty string, which Call and Connect then send as no cookie at all.
  return setCookie.substr(0, setCookie.find(';'));
}

// One WebSocket message. The default value, an empty text frame, is also what Read returns when
// the connection is gone, so a reader has to look at closed_ before it uses the frame. json() does
// not throw on malformed text but gives a discarded value.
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
               const std::string& target = "/ws", int receiveBuffer = 0) {
    // A failed TCP connection throws, while a failed handshake only makes the result false: a test
    // that expects a refusal therefore cannot mistake an unreachable port for one. The receive
    // buffer has to be set before connecting, because the window offered to the peer depends on
    // it; that is why the socket is opened by hand in that case. Otherwise connect opens it.
    tcp::socket& socket = ws_.next_layer();
    if (receiveBuffer != 0) {
      socket.open(tcp::v4());
      socket.set_option(net::socket_base::receive_buffer_size(receiveBuffer));
    }
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_));
    // The decorator runs when the handshake builds its request, and it holds copies of both
    // strings. An empty string leaves its header out altogether, which is how the cases without a
    // cookie or without an origin are made.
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
    // Every error ends the connection for this class, an orderly close by the room included.
    // Nothing sets closed_ back, so a Player serves for one connection.
    if (ec) {
      closed_ = true;
      return {};
    }
    return {ws_.got_binary(), beast::buffers_to_string(buffer.data())};
  }
  // The next text frame's JSON, skipping binary frames and, unless `presence`, the notes of
  // who plays, which come whenever someone arrives or leaves.
  Json ReadJson(bool presence = false) {
    for (;;) {
      Frame f = Read();
      // This check has to come first: the frame of a closed connection is an empty text frame,
      // which parses to a discarded value, and value() throws on anything but an object. The
      // caller gets a null Json instead.
      if (closed_) return Json();
      if (f.binary) continue;
      Json j = f.json();
      if (presence || j.value("type", "") != "presence") return j;
    }
  }
  // The next binary frame (a module message), skipping text frames; empty when the
  // connection closes first.
  std::string ReadMessage() {
    // Text frames are dropped here without a trace, error notes of the room too. A test that
    // expects a refusal has to use ReadJson or Read, or it would wait here for a module message
    // that does not come.
    for (;;) {
      Frame f = Read();
      if (closed_) return {};
      if (f.binary) return f.bytes;
    }
  }
  // Reads until the room closes the connection; the reason of its "closing" message.
  std::string ReadUntilClosed() {
    std::string reason;
    // Drains whatever is still queued, so a test need not read every earlier message before it
    // expects a close. The result is empty when the room closes without giving a reason, and also
    // when an earlier read has already seen the end, so the reason can be asked for only once.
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
    // The stream keeps its message type from one write to the next, so both senders set it each
    // time. write without an error code throws when the connection is gone.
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
  // Declared before ws_, because members are built in this order and the stream needs its context;
  // they are destroyed in reverse, so the context also outlives the stream. It is never run, since
  // every call here is a blocking one.
  net::io_context ioc_;
  websocket::stream<tcp::socket> ws_{ioc_};
  bool closed_ = false;
};

// Client commands and the module's replies, through the protocol library.
std::string Command(const ClientCommand& command) {
  // The string is built from a range, not from a C string, so zero bytes within a command are
  // kept.
  const std::vector<uint8_t> bytes = EncodeCommand(command);
  return std::string(bytes.begin(), bytes.end());
}

// The reply `m` decoded as an R; a failure, and R's zero value, when it is anything else.
template <class R>
R As(const std::string& m) {
  // A wrong reply adds a failure but does not stop the test: the caller goes on with R's zero
  // value, and its next comparison may fail as well. The message gives the size and first byte of
  // what came, or -1 for an empty message, which is what ReadMessage returns after a close.
  const auto reply = DecodeReply(reinterpret_cast<const uint8_t*>(m.data()), m.size());
  if (reply && std::holds_alternative<R>(*reply)) return std::get<R>(*reply);
  ADD_FAILURE() << "unexpected reply of " << m.size() << " bytes, kind "
                << (m.empty() ? -1 : static_cast<uint8_t>(m[0]));
  return R{};
}
template <class R>
bool Is(const std::string& m) {
  // The question without a failure, for loops that read until a certain kind of reply and for
  // checks before As. An empty message, as after a close, has to be caught by the caller, or such
  // a loop would go on.
  const auto reply = DecodeReply(reinterpret_cast<const uint8_t*>(m.data()), m.size());
  return reply && std::holds_alternative<R>(*reply);
}

// The score file's fields, read by hand as the independent check.
int32_t LongAt(const std::string& m, size_t offset) {
  // There is no bounds check, so the text must reach at least four bytes beyond `offset`; callers
  // that also care about the records check the file's size first.
  return DecodeSigned32(reinterpret_cast<const uint8_t*>(m.data() + offset));
}
std::string TextAt(const std::string& m, size_t offset) {
  // Reads up to the first zero byte. The string's own terminator bounds the read when the field
  // has none, and an offset at or past the end gives an empty string.
  return offset < m.size() ? std::string(m.c_str() + offset) : std::string();
}

// The module's score reply in plain types. The values of -1 mark a reply that could not be read,
// so they cannot be mistaken for a balance of 0 or for a returning player, whose newPlayer is 0.
struct PlayerScore {
  int32_t credits = -1;
  std::string name;
  int newPlayer = -1;
};
PlayerScore ScoreOf(const std::string& m) {
  // Checked twice on purpose: the expectation reports the failure, and the return keeps As from
  // reporting the same message again.
  EXPECT_TRUE(Is<PlayerScoreReply>(m));
  if (!Is<PlayerScoreReply>(m)) return {};
  const auto score = As<PlayerScoreReply>(m);
  return {score.credits, std::string(score.name), static_cast<uint16_t>(score.newPlayer)};
}

// Runs a real room process for each test in a temporary tree of its own. SetUp makes the web root
// but not the data directory, so the first StartRoom meets a fresh installation. StartRoom fills
// in port_ and origin_, which the calling and joining helpers use, so it comes before them. A test
// may stop the room and start it again on the same data to see what was kept; the port is then a
// new one, while accounts and cookies carry over.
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
    // A link inside the web root that points at a file outside it. The static file test asks for
    // it and expects 404, which a check of the path's text alone would not give.
    fs::create_symlink(base_ / "secret.txt", web_ / "assets" / "link.txt");
    // What a source tree's web/ holds beside the page: none of it is served.
    for (const char* other : {"node_modules/pkg/index.js", "tests/page.test.mjs", "package.json",
                              "CMakeLists.txt"}) {
      fs::create_directories((web_ / other).parent_path());
      std::ofstream(web_ / other) << "not a part of the page";
    }
    fs::create_directories(web_ / "js");
    std::ofstream(web_ / "js" / "app.js") << "// the page's script";
    std::ofstream(web_ / "styles.css") << "/* the page's style */";
  }
  void TearDown() override {
    // The room goes before its directory, so that the files are not removed under a process that
    // still uses them.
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
    // Replaces the object of an earlier run, so a test may call this again after StopRoom. The
    // limit of open files is set on the new object before it starts the program.
    room_ = std::make_unique<RoomProcess>();
    if (openFiles_) room_->LimitOpenFiles(*openFiles_);
    // An ASSERT leaves only this helper. The test itself goes on, with port_ and origin_ still
    // holding their earlier values, so after a failed start the failures that follow it mean
    // little.
    ASSERT_TRUE(room_->Start(SLOTROOM_PATH, Args(extra), console,
                             (base_ / "stderr.txt").string()));
    const auto address = room_->WaitForAddress();
    ASSERT_TRUE(address) << "slotroom printed no address:\n" << room_->output();
    const size_t colon = address->rfind(':');
    port_ = static_cast<uint16_t>(std::stoi(address->substr(colon + 1)));
    // The origin a browser would send for a page of this room. Join passes it with each upgrade,
    // since the room declines an upgrade without it.
    origin_ = "http://127.0.0.1:" + std::to_string(port_);
  }

  // Stops the room with `signal`; each connected player is told why and closed.
  int StopRoom(std::vector<Player*> players = {}, int signal = SIGTERM) {
    // The order matters: the signal first, then each player's remaining messages, then the wait
    // for the process. List only players that are still connected and have not yet read their
    // close, because ReadUntilClosed gives an empty reason for the others and the expectation
    // fails. The pointers are borrowed and must not be null. An exit status other than 0 prints
    // the room's standard error and is returned for the caller to judge.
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
    socket.open(tcp::v4());
    socket.bind(tcp::endpoint(net::ip::make_address(source_), 0));
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_));
    http::request<http::string_body> req{verb, target, 11};
    // host_ replaces the Host header but not the address connected to, which is exactly the
    // situation the test of foreign hosts needs.
    req.set(http::field::host, host_.empty() ? "127.0.0.1:" + std::to_string(port_) : host_);
    if (!cookie.empty()) req.set(http::field::cookie, cookie);
    if (!origin.empty()) req.set(http::field::origin, origin);
    if (!body.empty()) req.set(http::field::content_type, "application/json");
    // A WebSocket handshake written out by hand. Player::Connect tells only whether the upgrade
    // worked, while this shows the status: 101 when it is granted, 401, 403 or 421 when not. The
    // key can be a constant because the accept value in the answer is not checked.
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
    // A parser instead of a plain response, because only the parser can be told to skip a body.
    http::response_parser<http::string_body> parser;
    parser.skip(verb == http::verb::head);  // a HEAD answer has no body, whatever its length
    http::read(socket, buffer, parser);
    const http::response<http::string_body>& res = parser.get();
    Answer a;
    a.status = static_cast<int>(res.result_int());
    a.header = res.base();
    a.body = res.body();
    a.setCookie = std::string(res[http::field::set_cookie]);
    a.contentType = std::string(res[http::field::content_type]);
    a.retryAfter = std::string(res[http::field::retry_after]);
    a.json = Json::parse(a.body, nullptr, false);
    return a;
  }

  Answer Account(const char* what, const std::string& name, const std::string& password) {
    // `what` is the last part of the path, "signup" or "login". No cookie and no Origin header are
    // sent, and the answer is returned whatever its status, so refusals can be tested with it too.
    return Call(http::verb::post, std::string("/api/") + what,
                Json{{"name", name}, {"password", password}}.dump());
  }

  // Signs up `name` and returns the Cookie header value of its session.
  std::string SignUp(const std::string& name) {
    // The password is always "secret-" and the name as spelled here, and LogIn builds it in the
    // same way. The room ignores case in names but not in passwords, so LogIn needs the spelling
    // used at sign-up.
    const Answer a = Account("signup", name, "secret-" + name);
    EXPECT_EQ(a.status, 200) << a.body;
    return CookiePair(a.setCookie);
  }

  std::unique_ptr<Player> Join(const std::string& cookie, const std::string& target = "/ws") {
    // Only the upgrade is done: the welcome and all that follows is still unread. A declined
    // upgrade is a failure but not a fatal one, and the Player is returned all the same. The
    // pointer is never null.
    auto p = std::make_unique<Player>(port_);
    EXPECT_TRUE(p->Connect(cookie, origin_, target));
    return p;
  }

  std::string LogIn(const std::string& name) {
    // Works only for an account made by SignUp with the same spelling. Each login gives a session
    // of its own, so the cookie differs from the one of the sign-up while both belong to the same
    // account.
    const Answer a = Account("login", name, "secret-" + name);
    EXPECT_EQ(a.status, 200) << a.body;
    return CookiePair(a.setCookie);
  }

  // A player in the room: joined, welcomed, and told the stored score.
  struct Seat {
    // Owns the connection: resetting it drops the socket without a closing handshake, the way a
    // browser that disappears would. The tests use this for a player who leaves.
    std::unique_ptr<Player> player;
    Json welcome;
    PlayerScore score;
  };
  Seat Enter(const std::string& cookie) {
    // Reads the opening messages in the order the room sends them, the welcome as JSON and then
    // the score as a module message. Once both are taken, the next ReadMessage gives the reply to
    // the test's own first command. ReadMessage drops text frames on its way, so a presence note
    // is left for the test only if it comes after the score.
    Seat seat{Join(cookie), {}, {}};
    seat.welcome = seat.player->ReadJson();
    EXPECT_EQ(seat.welcome["type"], "welcome");
    seat.score = ScoreOf(seat.player->ReadMessage());
    return seat;
  }

  // The console's answer to `who`, up to the end of its last line.
  std::string Who() {
    // The line with the jackpot is the last one of the answer, so waiting for "jackpot " and then
    // for a line end means that the whole list has arrived. `from` cuts off the output of earlier
    // commands, which would otherwise match searches for players who have left.
    room_->Type("who");
    const size_t from = room_->output().size();
    EXPECT_TRUE(room_->WaitForOutput("jackpot "));
    EXPECT_TRUE(room_->WaitForOutput("\n"));
    return room_->output().substr(from);
  }

  std::string ScoreFile() const {
    // Binary, because the file holds numbers and fixed records. A missing file gives an empty
    // string, so a test that reads at an offset needs the file to be there. Some tests read it
    // while the room runs, to see that a value has already been saved.
    std::ifstream in(data_ / "screens" / "SLOTS.DAT", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // Opens `socket` from `source` and sends it a GET of the page, keeping the connection:
  // the answer's status and body, status 0 when none came.
  std::pair<int, std::string> Visit(tcp::socket& socket, const std::string& source) {
    // Unlike Call, this leaves the connection open in the caller's socket, so that it goes on
    // counting against the room's caps, and it takes errors as a result instead of throwing.
    socket.open(tcp::v4());
    socket.bind(tcp::endpoint(net::ip::make_address(source), 0));
    // Only a room that leaves the connection unanswered reaches this limit.
    const timeval limit{30, 0};
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_));
    http::request<http::string_body> req{http::verb::get, "/", 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    beast::error_code ec;
    http::write(socket, req, ec);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    // Skipped when the write failed, so that the first error is the one reported. The error's text
    // takes the place of the body, and a test that prints the body shows why the status is 0.
    if (!ec) http::read(socket, buffer, res, ec);
    if (ec) return {0, ec.message()};
    return {static_cast<int>(res.result_int()), res.body()};
  }

  // The statuses of `n` logins sent at once from `source` over connections of their own,
  // all written before any answer is read.
  std::vector<int> LoginBurst(int n, const std::string& source, const std::string& name,
                              const std::string& password) {
    // Two passes over the same sockets. The first connects and sends all the requests, so that
    // their password checks overlap in the room; reading each answer before sending the next
    // request would leave nothing to pile up. The second collects the statuses in the order of
    // sending. Errors throw.
    net::io_context ioc;
    std::vector<std::unique_ptr<tcp::socket>> sockets;
    for (int i = 0; i < n; ++i) {
      auto socket = std::make_unique<tcp::socket>(ioc);
      socket->open(tcp::v4());
      socket->bind(tcp::endpoint(net::ip::make_address(source), 0));
      socket->connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_));
      http::request<http::string_body> req{http::verb::post, "/api/login", 11};
      req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
      req.set(http::field::content_type, "application/json");
      req.body() = Json{{"name", name}, {"password", password}}.dump();
      req.prepare_payload();
      http::write(*socket, req);
      sockets.push_back(std::move(socket));
    }
    std::vector<int> statuses;
    for (auto& socket : sockets) {
      beast::flat_buffer buffer;
      http::response<http::string_body> res;
      http::read(*socket, buffer, res);
      statuses.push_back(static_cast<int>(res.result_int()));
    }
    return statuses;
  }

  std::string LogText() const {
    std::ifstream in(data_ / "slotroom.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Waits (at most 30 s) until the operator's log holds `text`.
  bool WaitForLog(const std::string& text) const {
    // 1500 tries, 20 ms apart, make the 30 seconds. The file is read anew each time and searched
    // from its start, and it keeps the lines of earlier runs on the same data directory, so the
    // text must be one that those runs did not write. A timeout returns false without a failure,
    // so the caller has to check the result.
    for (int i = 0; i < 1500; ++i) {
      if (LogText().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // GET /api/history with `query`; its JSON, a failure unless it is answered 200.
  Json HistoryCall(const std::string& cookie, const std::string& query = "") {
    // `query` includes its question mark. Tests that expect a refusal use Call directly, since
    // anything but 200 is a failure here.
    const Answer a = Call(http::verb::get, "/api/history" + query, "", cookie);
    EXPECT_EQ(a.status, 200) << a.body;
    return a.json;
  }

  std::string source_ = "127.0.0.1";  // the address Call connects from
  std::string host_;                  // the Host header Call sends; empty: 127.0.0.1:port
  // base_ is the temporary directory and holds the other two. secret.txt and stderr.txt lie beside
  // them, outside anything the room should serve.
  fs::path base_, data_, web_;
  std::unique_ptr<RoomProcess> room_;
  std::optional<uint64_t> openFiles_;  // the room's limit of open files, when set
  // Changes with each StartRoom. A Player keeps the port it was made with, so one made before a
  // restart cannot be used after it.
  uint16_t port_ = 0;
  std::string origin_;
};

TEST_F(SlotroomTest, FirstRunCreatesTheDataDirectory) {
  StartRoom();
  // The data directory did not exist before StartRoom. The picture in download/reels has its
  // counterpart in the web root's assets/reels, which SetUp writes; the download test reads it
  // back with the same content.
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
  // Kept for the loop: logging in as "ALICE" must lead to this same account.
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
  // An unknown name and a wrong password both answer 401, so the status does not tell which names
  // exist. Errors are JSON as well, so the content type is checked for each row. The only row with
  // 200 is the login as "ALICE", and it has to give the id of the sign-up.
  for (const Case& c : cases) {
    const Answer a = Account(c.what, c.name, c.password);
    EXPECT_EQ(a.status, c.status) << c.what << " " << c.name << " / " << c.password << ": " << a.body;
    EXPECT_EQ(a.contentType, "application/json");
    if (c.status == 200) {
      EXPECT_EQ(a.json["id"], id);
    }
  }
  EXPECT_EQ(Call(http::verb::post, "/api/login", "not json").status, 400);
  // Another site's page cannot log its visitor in (or out).
  const std::string body = Json{{"name", "Alice"}, {"password", "correct horse"}}.dump();
  // Origin is checked when it is there: a foreign one gets 403 even with the right password, the
  // room's own is let in, and the logins above, which send none, work too, as for clients that are
  // no browser.
  EXPECT_EQ(Call(http::verb::post, "/api/login", body, "", "http://evil.example").status, 403);
  EXPECT_EQ(Call(http::verb::post, "/api/login", body, "", origin_).status, 200);

  const std::string cookie = CookiePair(Account("login", "alice", "correct horse").setCookie);
  const Answer me = Call(http::verb::get, "/api/me", "", cookie);
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(me.json["name"], "Alice");
  EXPECT_EQ(Call(http::verb::get, "/api/me").status, 401);
  // Logout ends the session in the room itself. The same cookie sent again gets 401, so a copy of
  // it is worth nothing afterwards.
  EXPECT_EQ(Call(http::verb::post, "/api/logout", "", cookie).status, 200);
  EXPECT_EQ(Call(http::verb::get, "/api/me", "", cookie).status, 401);
  EXPECT_EQ(StopRoom(), 0);
}

TEST_F(SlotroomTest, UpgradeNeedsTheSessionAndTheRoomsOrigin) {
  StartRoom();
  const std::string cookie = SignUp("Carol");
  // A missing or unknown session answers 401, and a valid one with a foreign or absent origin 403.
  // Browsers let any page open a WebSocket to any host, so the Origin header is what tells the
  // room's own page from another one.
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
    // Each row is tried twice: with a real client, to see that no connection comes about, and by
    // hand, to see the status, which Connect does not tell.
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
  const std::string cookie = SignUp("Dave");
  // The longest message allowed is 256 bytes, so 257 is the first size refused. Each size needs a
  // new connection, since the room closes the one that sent it.
  for (const size_t size : {257u, 5000u}) {
    auto p = Join(cookie);
    ASSERT_EQ(p->ReadJson()["type"], "welcome");
    p->SendBinary(std::string(size, '\x05'));
    EXPECT_EQ(p->ReadUntilClosed(), "Message too long") << size;
  }
  auto p = Join(cookie);
  ASSERT_EQ(p->ReadJson()["type"], "welcome");
  p->SendBinary(std::string(256, '\x08'));  // the longest message is passed on
  p->SendText(std::string(5000, ' '));
  EXPECT_EQ(p->ReadUntilClosed(), "Message too long");
  // Three frames were refused: the binary ones of 257 and 5000 bytes and the text of 5000. The
  // message of 256 bytes was passed on and counts as one command of kind 8, which is the value of
  // its first byte.
  const std::string metrics = Call(http::verb::get, "/metrics").body;
  EXPECT_NE(metrics.find("slotroom_oversized_frames_total 3"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("slotroom_commands_total{kind=\"8\"} 1"), std::string::npos) << metrics;
  EXPECT_EQ(StopRoom(), 0);
}

TEST_F(SlotroomTest, ASecondConnectionReplacesTheFirst) {
  StartRoom();
  const std::string cookie = SignUp("Erin");
  auto first = Join(cookie);
  const Json w1 = first->ReadJson();
  auto second = Join(cookie);
  // The first connection was still open with unread messages; the drain skips them and finds the
  // reason. Reading the second one's welcome afterwards shows that the newcomer stays.
  EXPECT_EQ(first->ReadUntilClosed(), "You joined from another window");
  const Json w2 = second->ReadJson();
  EXPECT_EQ(w2["type"], "welcome");
  EXPECT_GT(w2["handle"].get<int>(), w1["handle"].get<int>());  // handles are never reused
  room_->Type("who");
  // The account counts once: the replaced connection is no longer among the players.
  EXPECT_TRUE(room_->WaitForOutput("1 playing"));
  EXPECT_EQ(StopRoom({second.get()}), 0);
}

TEST_F(SlotroomTest, CreditsAreKeptAcrossVisitsAndRestarts) {
  StartRoom({"--set", "TRUSTCLIENTS=on"});
  // A new account starts with 5000 credits and is marked as new. The save needs TRUSTCLIENTS,
  // because a room that decides the spins itself refuses it.
  Seat first = Enter(SignUp("Grace"));
  EXPECT_EQ(first.score.credits, 5000);
  EXPECT_EQ(first.score.newPlayer, 1);
  EXPECT_EQ(first.score.name, "Grace");
  EXPECT_EQ(first.welcome["files"].size(), 5u);
  EXPECT_EQ(first.welcome["files"][0]["name"], "slots.dll");
  first.player->SendBinary(Command(SaveCreditsCommand{7300}));
  first.player->SendBinary(Command(JackpotCommand{25}));  // answered: the save is done by then
  EXPECT_TRUE(Is<JackpotReply>(first.player->ReadMessage()));
  // The connection is dropped without a goodbye, so the 7300 credits must already be in the room
  // and must not depend on an orderly departure.
  first.player.reset();

  Seat again = Enter(LogIn("Grace"));
  EXPECT_EQ(again.score.credits, 7300);
  EXPECT_EQ(again.score.newPlayer, 0);
  EXPECT_EQ(StopRoom({again.player.get()}), 0);

  // The score file is whole after SIGTERM: the jackpot header and one 49-byte record.
  const std::string file = ScoreFile();
  ASSERT_EQ(file.size(), 4u + 49u) << "SLOTS.DAT has " << file.size() << " bytes";
  // The first four bytes hold the jackpot. A new file starts at 100000, and the one contribution
  // of 25 makes 100025.
  EXPECT_EQ(LongAt(file, 0), 100025);

  // Started without TRUSTCLIENTS and in a new process, so the balance and the jackpot can only
  // come from the data directory.
  StartRoom();
  Seat back = Enter(LogIn("Grace"));
  EXPECT_EQ(back.score.credits, 7300);
  EXPECT_EQ(back.score.newPlayer, 0);
  EXPECT_NE(Who().find("jackpot 100025"), std::string::npos);
  EXPECT_EQ(StopRoom({back.player.get()}), 0);
}

// A negative balance would read as none at every later start and append another record.
TEST_F(SlotroomTest, ATrustedClientsNegativeSaveIsRefused) {
  StartRoom({"--set", "TRUSTCLIENTS=on"});
  Seat ivy = Enter(SignUp("Ivy"));
  ivy.player->SendBinary(Command(SaveCreditsCommand{1200}));
  // -1 is the nearest refused value and INT32_MIN the farthest. The balance of 1200 saved before
  // the loop has to survive all three.
  for (const int32_t credits : {-1, -5000, INT32_MIN}) {
    ivy.player->SendBinary(Command(SaveCreditsCommand{credits}));
    ivy.player->SendBinary(Command(JackpotCommand{0}));  // answered after the refusal
    // Reads single frames, because ReadMessage would skip the refusal, which is text, and return
    // the jackpot's reply as if nothing had been said. Presence notes are passed over, since they
    // may come at any time.
    Frame f = ivy.player->Read();
    while (!f.binary && f.json().value("type", "") == "presence") f = ivy.player->Read();
    ASSERT_FALSE(f.binary) << credits << ": passed to the module";
    EXPECT_EQ(f.json()["message"], "A balance is 0 credits or more") << credits;
    EXPECT_TRUE(Is<JackpotReply>(ivy.player->ReadMessage()));
  }
  ivy.player.reset();
  // Several visits, because a balance mistaken for none would add one more record at each start of
  // the game. The file of 4 + 49 bytes at the end shows that there is still a single record.
  for (int visit = 0; visit < 3; ++visit) {
    Seat again = Enter(LogIn("Ivy"));
    EXPECT_EQ(again.score.credits, 1200) << visit;
    EXPECT_EQ(again.score.newPlayer, 0) << visit;
  }
  EXPECT_EQ(StopRoom({}), 0);
  EXPECT_EQ(ScoreFile().size(), 4u + 49u);  // still one record
}

// A name is UTF-8 on the page and in the room, Windows-1252 in the module and its score file.
TEST_F(SlotroomTest, ANameTravelsToTheModuleInItsCodePage) {
  StartRoom();
  // The same letter in two encodings: the two bytes c3 ab are its UTF-8 form, the single byte eb
  // its Windows-1252 form. The welcome and the console show the first, the module's score reply
  // and the score file the second.
  Seat zoe = Enter(SignUp("Zo\xc3\xab"));
  EXPECT_EQ(zoe.welcome["player"]["name"], "Zo\xc3\xab");
  EXPECT_EQ(zoe.score.name, "Zo\xeb");
  // c3 8b is the capital form of that letter. The refusal with 409 shows that names are compared
  // without regard to case beyond ASCII too.
  EXPECT_EQ(Account("signup", "ZO\xc3\x8b", "secret-ZOE").status, 409);
  EXPECT_NE(Who().find("Zo\xc3\xab (id 1)"), std::string::npos);
  EXPECT_EQ(StopRoom({zoe.player.get()}), 0);
  const std::string file = ScoreFile();
  ASSERT_EQ(file.size(), 4u + 49u);
  // The name starts 8 bytes into the record, and the record follows the header of 4 bytes, so it
  // is read at offset 12.
  EXPECT_EQ(TextAt(file, 4 + 8), "Zo\xeb");
}

// A room that trusts its clients passes their money commands to the module as they come.
TEST_F(SlotroomTest, ATrustedClientsJackpotWinIsAnnouncedToTheOtherPlayerWithTheWinnersName) {
  StartRoom({"--set", "TRUSTCLIENTS=on"});
  Seat alice = Enter(SignUp("Alice"));
  Seat bob = Enter(SignUp("Bob"));
  // Returns the first module message after the contribution. That is the jackpot's new total only
  // while no announcement is waiting; an announcement comes first, and the total after it.
  auto contribute = [](Seat& s, int32_t v) {
    s.player->SendBinary(Command(JackpotCommand{v}));
    return s.player->ReadMessage();
  };
  EXPECT_EQ(As<JackpotReply>(contribute(alice, 10)).jackpotTotal, 100010);
  EXPECT_EQ(As<JackpotReply>(contribute(bob, 10)).jackpotTotal, 100020);

  // Alice wins: the jackpot goes back to 100000 and her name is recorded.
  EXPECT_EQ(As<JackpotReply>(contribute(alice, -1)).jackpotTotal, 100000);
  alice.player->SendBinary(Command(WinnerNameCommand{"Alice"}));
  // The two players' frames travel on connections of their own, in no order between them:
  // a reply on Alice's connection tells that her name has reached the module.
  alice.player->SendText(R"({"type":"verify"})");
  ASSERT_EQ(alice.player->ReadJson()["type"], "verify");

  // Bob learns of the win with his next jackpot command: the announcement first, then the total,
  // 100000 + 5. His contribution of 1 after that is answered by a total alone.
  bob.player->SendBinary(Command(JackpotCommand{5}));
  const std::string won = bob.player->ReadMessage();
  ASSERT_TRUE(Is<JackpotWonReply>(won));
  EXPECT_EQ(As<JackpotWonReply>(won).text, "Alice just won the Quorbel Jackpot!!");
  const std::string jackpot = bob.player->ReadMessage();
  ASSERT_TRUE(Is<JackpotReply>(jackpot));
  EXPECT_EQ(As<JackpotReply>(jackpot).jackpotTotal, 100005);
  EXPECT_TRUE(Is<JackpotReply>(contribute(bob, 1)));  // announced once

  // A contribution of 0 only asks. The winner gets a text of her own, and the total is 100006 from
  // Bob's 5 and 1.
  alice.player->SendBinary(Command(JackpotCommand{0}));
  const std::string you = alice.player->ReadMessage();
  ASSERT_TRUE(Is<JackpotWonReply>(you));
  EXPECT_EQ(As<JackpotWonReply>(you).text, "You just won the Quorbel Jackpot!!");
  EXPECT_EQ(As<JackpotReply>(alice.player->ReadMessage()).jackpotTotal, 100006);

  EXPECT_NE(Call(http::verb::get, "/metrics").body.find("slotroom_jackpot 100006"),
            std::string::npos);
  // Six jackpot commands in all: two of 10, the -1, Bob's 5 and 1, and Alice's 0. The winner's
  // name is a command of another kind and is not among them.
  EXPECT_NE(Call(http::verb::get, "/metrics").body.find("slotroom_commands_total{kind=\"6\"} 6"),
            std::string::npos);
  EXPECT_EQ(StopRoom({alice.player.get(), bob.player.get()}), 0);
  EXPECT_EQ(LongAt(ScoreFile(), 0), 100006);
}

TEST_F(SlotroomTest, TheScoreboardViewSwitchesToScoreboardModeAndRanksThePlayers) {
  StartRoom({"--set", "TRUSTCLIENTS=on"});
  Seat heidi = Enter(SignUp("Heidi"));
  heidi.player->SendBinary(Command(SaveCreditsCommand{9000}));
  const std::string ivan = SignUp("Ivan");
  // Ivan enters the game once so that he has a score of 5000 to be ranked. His play connection
  // stays open, to show that the display beside it does not push it out.
  Seat ivanPlays = Enter(ivan);

  // The same cookie serves for both views; the target's query makes this connection a display. Its
  // opening messages differ from a player's: after the welcome comes the scoreboard mode, and only
  // then the score, so Enter cannot be used here.
  auto board = Join(ivan, "/ws?view=scoreboard");
  const Json welcome = board->ReadJson();
  EXPECT_EQ(welcome["view"], "scoreboard");
  EXPECT_TRUE(Is<ScoreboardModeReply>(board->ReadMessage()));
  EXPECT_EQ(ScoreOf(board->ReadMessage()).credits, 5000);
  // The display does not replace the account's play connection, and is no player.
  EXPECT_NE(Who().find("2 playing, 1 scoreboard"), std::string::npos);

  board->SendBinary(Command(ScoreboardCommand{}));
  std::vector<std::pair<std::string, int32_t>> lines;
  // One line for each player until the closing reply. If the connection ends early, the message is
  // empty, and the ASSERT leaves the loop instead of letting it run forever. The order of the
  // lines counts, the highest score first.
  for (;;) {
    const std::string m = board->ReadMessage();
    if (Is<ScoreboardClosingReply>(m)) break;
    const auto line = As<ScoreboardLineReply>(m);
    ASSERT_TRUE(Is<ScoreboardLineReply>(m));
    lines.emplace_back(std::string(line.name), line.score);
  }
  const std::vector<std::pair<std::string, int32_t>> expected = {{"Heidi", 9000}, {"Ivan", 5000}};
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(StopRoom({heidi.player.get(), ivanPlays.player.get(), board.get()}), 0);
}

TEST_F(SlotroomTest, DownloadsComeOnlyFromTheDownloadDirectory) {
  StartRoom();
  Seat judy = Enter(SignUp("Judy"));
  judy.player->SendBinary(Command(OpenFileCommand{"reels/cherry.svg"}));
  const std::string info = judy.player->ReadMessage();
  ASSERT_TRUE(Is<FileInfoReply>(info));
  EXPECT_EQ(As<FileInfoReply>(info).size, 6);
  std::string bytes;
  // A file comes in portions. Each request is answered by some chunks and then by one closing
  // reply: "more" means that another request is needed, "done" ends the file. An empty message
  // after a lost connection is neither, and the ASSERT ends the loop.
  for (;;) {
    judy.player->SendBinary(Command(SendFileCommand{}));
    std::string m;
    while (Is<FileChunkReply>(m = judy.player->ReadMessage())) {
      const auto chunk = As<FileChunkReply>(m).data;
      bytes.append(chunk.begin(), chunk.end());
    }
    if (Is<FileDoneReply>(m)) break;
    ASSERT_TRUE(Is<FileMoreReply>(m));
  }
  EXPECT_EQ(bytes, "<svg/>");

  // A way out of the download directory with "..", one to the score file, and an absolute path. A
  // refusal is no error note but an ordinary info reply with the size 0.
  for (const char* refused : {"../halverin.ini", "../screens/SLOTS.DAT", "/etc/passwd"}) {
    judy.player->SendBinary(Command(OpenFileCommand{refused}));
    const std::string no = judy.player->ReadMessage();
    ASSERT_TRUE(Is<FileInfoReply>(no)) << refused;
    EXPECT_EQ(no.size(), 6u) << refused;
    EXPECT_EQ(As<FileInfoReply>(no).size, 0) << refused;
  }

  // The client files the module listed, and nothing else, are served over HTTP.
  EXPECT_EQ(Call(http::verb::get, "/client/slots.dll").status, 200);
  EXPECT_EQ(Call(http::verb::get, "/client/hx000001.wav").status, 200);
  // accounts.db does exist in the data directory, so the 404 is for a file that is not on the list
  // and not for one that is missing.
  EXPECT_EQ(Call(http::verb::get, "/client/accounts.db").status, 404);

  judy.player->SendText(R"({"type":"verify","version":null})");
  const Json verify = judy.player->ReadJson();
  EXPECT_EQ(verify["type"], "verify");
  EXPECT_TRUE(verify["result"].is_number());
  // Malformed text is answered with an error and does not close the connection: StopRoom below
  // still finds the player there.
  judy.player->SendText("not json");
  EXPECT_EQ(judy.player->ReadJson()["type"], "error");
  EXPECT_EQ(StopRoom({judy.player.get()}), 0);
}

TEST_F(SlotroomTest, WhoListsEveryoneOnceAndWhoNameGivesOnePlayersDetails) {
  StartRoom();
  Seat kim = Enter(SignUp("Kim"));
  Seat lee = Enter(SignUp("Lee"));
  Seat max = Enter(SignUp("Max"));
  std::string who = Who();
  // Captures `who` by reference and returns the line from `start` up to its line break. When
  // nothing matches it returns an empty string, so the expectation fails and prints the whole
  // list.
  auto line = [&who](const std::string& start) {
    const size_t at = who.find(start);
    return at == std::string::npos ? std::string() : who.substr(at, who.find('\n', at) - at);
  };
  EXPECT_NE(who.find("3 playing, 0 scoreboard"), std::string::npos) << who;
  for (const char* start : {"#1 Kim (id 1) play ", "#2 Lee (id 2) play ", "#3 Max (id 3) play "}) {
    EXPECT_NE(line(start).find("credits 5000, status \"Slots: Retrieving Score\""),
              std::string::npos)
        << who;
  }
  size_t lines = 0;
  // Counts the starts of player lines, so a player listed twice would show up here even though
  // each single search above succeeds.
  for (size_t at = who.find("\n  #"); at != std::string::npos; at = who.find("\n  #", at + 1)) ++lines;
  EXPECT_EQ(lines, 3u) << "one line per player: " << who;

  lee.player.reset();
  // The room notices a dropped connection in its own time, so the question is repeated until the
  // count is right.
  for (;;) {
    who = Who();
    if (who.find("2 playing") != std::string::npos) break;
  }
  EXPECT_EQ(who.find("Lee"), std::string::npos) << who;

  room_->Type("who kIM");
  ASSERT_TRUE(room_->WaitForOutput("  status    \"Slots: Retrieving Score\"\n"));
  const std::string out = room_->output();
  // The console's output holds everything since the start, so the last match is taken. With its
  // comma the heading "Kim (id 1), #1" differs from the list's "#1 Kim (id 1)".
  const std::string details = out.substr(out.rfind("Kim (id 1), #1\n"));
  EXPECT_NE(details.find("  view      play\n  state     "), std::string::npos) << details;
  EXPECT_NE(details.find("  credits   5000\n"), std::string::npos) << details;
  room_->Type("who Lee");
  EXPECT_TRUE(room_->WaitForOutput("No player named Lee is in the room\n"));
  EXPECT_EQ(StopRoom({kim.player.get(), max.player.get()}), 0);
}

TEST_F(SlotroomTest, TheOperatorEjectsAPlayerAfterTheGamesQuestion) {
  StartRoom();
  Seat mia = Enter(SignUp("Mia"));
  room_->Type("eject mia");
  // The name was typed in lower case, and the question shows it as the account spells it.
  // Answering "n" leaves the player connected, which the second round depends on.
  ASSERT_TRUE(room_->WaitForOutput("QBX Slots: Eject Mia? Eject player from the pit? (y/n)"));
  room_->Type("n");
  ASSERT_TRUE(room_->WaitForOutput("Mia stays in the room"));

  room_->Type("eject Mia");
  ASSERT_TRUE(room_->WaitForOutput("Eject player from the pit?"));
  room_->Type("y");
  // The module's own eject message arrives before the room closes the connection with its reason,
  // so it is read first; ReadUntilClosed would discard it as a binary frame.
  EXPECT_TRUE(Is<EjectReply>(mia.player->ReadMessage()));
  EXPECT_EQ(mia.player->ReadUntilClosed(), "You were ejected by the operator");
  ASSERT_TRUE(room_->WaitForOutput("Mia was ejected"));
  room_->Type("eject Nobody");
  ASSERT_TRUE(room_->WaitForOutput("No player named Nobody"));
  // Ends the room from the console, where the other tests send a signal. It has to exit with
  // status 0 as well.
  room_->Type("quit");
  EXPECT_EQ(room_->Wait(), 0);
}

// A stop signal does not wait for the operator: it answers the open question No and stops.
TEST_F(SlotroomTest, AStopSignalAnswersAnOpenQuestionNo) {
  // Both signals a service manager or a terminal sends. The two rounds share one data directory,
  // so each needs a name of its own: signing up Mia twice would give 409.
  for (const auto& [signal, name] : {std::pair{SIGTERM, "Mia"}, std::pair{SIGINT, "Ina"}}) {
    SCOPED_TRACE(name);
    StartRoom();
    Seat seat = Enter(SignUp(name));
    room_->Type(std::string("eject ") + name);
    ASSERT_TRUE(room_->WaitForOutput("Eject player from the pit? (y/n)"));
    room_->Signal(signal);
    ASSERT_TRUE(room_->WaitForOutput(std::string(name) + " stays in the room"));
    // The reason is the shutdown and not an ejection, which shows that the open question really
    // counted as a No.
    EXPECT_EQ(seat.player->ReadUntilClosed(), "The room is shutting down");
    EXPECT_EQ(room_->Wait(), 0);
  }
}

// The next room note of `type`, skipping module messages and other notes.
Json NextNote(Player& p, const std::string& type) {
  // Presence notes have to be asked for, because ReadJson drops them otherwise. Waiting for any
  // other type also passes over error notes. The result is null when the connection closes first,
  // so a test that goes on to use fields should check for that.
  for (;;) {
    Json j = p.ReadJson(type == "presence");
    if (j.is_null() || j.value("type", "") == type) return j;
  }
}

TEST_F(SlotroomTest, AnEjectedPlayerIsKeptOutForTheGivenMinutes) {
  StartRoom();
  const std::string cookie = SignUp("Ned");
  Seat ned = Enter(cookie);
  // Taken before the command is typed, so the true end is a little later than now plus the 5
  // minutes, which are 300000 ms. The tolerance of 30 seconds leaves room for a slow machine.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  room_->Type("eject ned 5");
  ASSERT_TRUE(room_->WaitForOutput("Eject Ned? Eject player from the pit? (y/n)"));
  room_->Type("y");
  const Json note = NextNote(*ned.player, "ejected");
  ASSERT_TRUE(note["until"].is_number()) << note;
  EXPECT_NEAR(note["until"].get<double>(), now + 5 * 60 * 1000, 30 * 1000);
  EXPECT_EQ(ned.player->ReadUntilClosed(), "You were ejected by the operator");
  ASSERT_TRUE(room_->WaitForOutput("Ned was ejected for 5 minutes"));

  // Coming back is refused, and says until when; the lobby board stays open.
  auto again = Join(cookie);
  // The upgrade itself succeeds for a player who is kept out. The refusal comes as a note with the
  // same end time as before, followed by the close, so the page can tell the player how long to
  // wait.
  EXPECT_EQ(NextNote(*again, "ejected")["until"], note["until"]);
  EXPECT_EQ(again->ReadUntilClosed(), "You were ejected by the operator");
  auto board = Join(cookie, "/ws?view=scoreboard");
  EXPECT_EQ(board->ReadJson()["type"], "welcome");

  // With 0 minutes the player may come back at once.
  Seat olly = Enter(SignUp("Olly"));
  room_->Type("eject Olly 0");
  ASSERT_TRUE(room_->WaitForOutput("Eject Olly?"));
  room_->Type("y");
  EXPECT_EQ(olly.player->ReadUntilClosed(), "You were ejected by the operator");
  // Without a duration the line ends right after "ejected", which the line break in the expected
  // text makes sure of.
  ASSERT_TRUE(room_->WaitForOutput("Olly was ejected\n"));
  Seat back = Enter(LogIn("Olly"));
  EXPECT_EQ(back.score.name, "Olly");
  EXPECT_EQ(StopRoom({board.get(), back.player.get()}), 0);
}

TEST_F(SlotroomTest, EveryConnectionLearnsWhoPlays) {
  StartRoom();
  Seat pia = Enter(SignUp("Pia"));
  // Enter has read only as far as the score, so the note about the player's own arrival is still
  // waiting and has to be read before the next one can be compared.
  EXPECT_EQ(NextNote(*pia.player, "presence")["names"], Json::array({"Pia"}));
  Seat quy = Enter(SignUp("Quy"));
  EXPECT_EQ(NextNote(*pia.player, "presence")["names"], Json::array({"Pia", "Quy"}));
  EXPECT_EQ(NextNote(*quy.player, "presence")["names"], Json::array({"Pia", "Quy"}));
  // A lobby board hears who plays, and is not counted.
  auto board = Join(LogIn("Pia"), "/ws?view=scoreboard");
  // Pia has a play connection and a board, yet her name appears once. The board was opened with a
  // login of its own, which leaves her game in place.
  EXPECT_EQ(NextNote(*board, "presence")["names"], Json::array({"Pia", "Quy"}));
  quy.player.reset();
  // Quy's dropped connection is enough to bring a new list to the others; nobody has to ask for
  // it.
  EXPECT_EQ(NextNote(*pia.player, "presence")["names"], Json::array({"Pia"}));
  EXPECT_EQ(NextNote(*board, "presence")["names"], Json::array({"Pia"}));
  EXPECT_EQ(StopRoom({pia.player.get(), board.get()}), 0);
}

TEST_F(SlotroomTest, AGameThatCannotStartIsClosedWithTheReason) {
  // A score file that cannot be opened or created: the module's start fails.
  fs::create_directories(data_ / "screens" / "SLOTS.DAT");
  StartRoom();
  auto p = Join(SignUp("Olga"));
  EXPECT_EQ(p->ReadUntilClosed(), "The game could not start");
  const std::string metrics = Call(http::verb::get, "/metrics").body;
  // A failed start counts both as a start and as a failure, and the player who caused it no longer
  // counts as online.
  EXPECT_NE(metrics.find("slotroom_instance_starts_total 1"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("slotroom_instance_failures_total 1"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("slotroom_players_online 0"), std::string::npos) << metrics;
  EXPECT_EQ(StopRoom(), 0);
}

TEST_F(SlotroomTest, TheLogEscapesWhatPlayersSend) {
  StartRoom();
  Seat pat = Enter(SignUp("Pat"));
  // The line break followed by text in the shape of a log line would look like an entry of the
  // room if it were written as it is.
  pat.player->SendBinary(Command(OpenFileCommand{"no such\n2030-01-01 [room] forged"}));
  EXPECT_TRUE(Is<FileInfoReply>(pat.player->ReadMessage()));
  // The log is read after the process has ended, so that everything is written.
  EXPECT_EQ(StopRoom({pat.player.get()}), 0);
  std::ifstream in(data_ / "slotroom.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The player's text stays inside the line of the player's instance.
  const size_t at = log.find("no such");
  ASSERT_NE(at, std::string::npos) << log;
  // Cuts out the line around the match, from after the line break before it up to and including
  // the one behind it. Both halves of the player's text and the instance's "[1 Pat]" must be on
  // it.
  const std::string line = log.substr(log.rfind('\n', at) + 1, log.find('\n', at) - log.rfind('\n', at));
  EXPECT_NE(line.find("[1 Pat] "), std::string::npos) << line;
  EXPECT_NE(line.find("forged"), std::string::npos) << line;
  EXPECT_EQ(log.find("\n2030-01-01"), std::string::npos) << log;
}

TEST_F(SlotroomTest, EveryHostileTextReachesTheLogEscapedOnce) {
  StartRoom();
  Seat pat = Enter(SignUp("Pat"));
  // The module's texts are Windows-1252, turned into UTF-8 before they are written: its
  // bytes 0x80 to 0x9f are printable there (or U+FFFD), so no C1 control or bidirectional
  // override of a path reaches the log; its own \xNN escapes are kept as they are.
  struct Case {
    std::string path;     // a download the player asks for
    std::string escaped;  // how the log line shows it
  } cases[] = {
      {"ctl\x01", "ctl\\x01"},
      {"csi\xc2\x9b" "2J", "csi\xc3\x82\xe2\x80\xba" "2J"},
      {"osc\xc2\x9d" "0;x", "osc\xc3\x82\xef\xbf\xbd" "0;x"},
      {"raw\x9b" "2J", "raw\xe2\x80\xba" "2J"},
      {"bidi\xe2\x80\xaegpj", "bidi\xc3\xa2\xe2\x82\xac\xc2\xae" "gpj"},
      {"sep\xe2\x80\xa8" "2030-01-01 [room] forged",
       "sep\xc3\xa2\xe2\x82\xac\xc2\xa8" "2030-01-01 [room] forged"},
  };
  // An example: c2 9b is the UTF-8 form of a control character, but the module's text is read byte
  // by byte as Windows-1252. There c2 is a letter, written as c3 82, and 9b a quotation mark,
  // written as e2 80 ba. The byte 9d has no character in that code page and becomes ef bf bd, the
  // replacement character.
  for (const Case& c : cases) {
    pat.player->SendBinary(Command(OpenFileCommand{c.path}));
    EXPECT_TRUE(Is<FileInfoReply>(pat.player->ReadMessage()));
  }
  // A login name with the same characters; none may reach the log raw either.
  Account("login", "Eve\xc2\x9b\xe2\x80\xae", "whatever-password");
  EXPECT_EQ(StopRoom({pat.player.get()}), 0);
  std::ifstream in(data_ / "slotroom.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The line break after the expected text shows that the path is the last thing on its line and
  // that nothing of it was carried over to another.
  for (const Case& c : cases) {
    EXPECT_NE(log.find(c.escaped + "\n"), std::string::npos) << c.escaped << "\n" << log;
  }
  // The login name arrives as UTF-8 and is not turned into another code page, so its two special
  // characters appear as escapes with their code points.
  EXPECT_NE(log.find("Eve\\u009b\\u202e"), std::string::npos) << log;
  // The search is for bytes, so the single 9b would be found inside any longer sequence too. None
  // of the escaped forms above contains it.
  for (const char* raw : {"\x01", "\xc2\x9b", "\xc2\x9d", "\x9b", "\xe2\x80\xae", "\xe2\x80\xa8"}) {
    EXPECT_EQ(log.find(raw), std::string::npos) << "raw bytes in the log:\n" << log;
  }
  // The pattern is two backslashes and an x, which would appear if the room escaped the backslash
  // of an escape the module had already written.
  EXPECT_EQ(log.find("\\\\x"), std::string::npos) << "an escape escaped twice:\n" << log;
}

TEST_F(SlotroomTest, AFloodOfLoginsFromOneAddressLeavesOthersIn) {
  // The real hash cost, so that checks take long enough to pile up.
  StartRoom({"--set", "PWHASH=interactive"});
  SignUp("Honest");
  // All 16 come from one address while earlier checks are still running. At least half must be
  // turned away with 429, which concerns the sender, and none with 503, which would mean that the
  // room as a whole was out of capacity.
  const std::vector<int> flood = LoginBurst(16, "127.0.0.2", "Nobody", "not the password");
  EXPECT_GE(std::count(flood.begin(), flood.end(), 429), 8) << ::testing::PrintToString(flood);
  EXPECT_EQ(std::count(flood.begin(), flood.end(), 503), 0) << ::testing::PrintToString(flood);
  source_ = "127.0.0.3";
  // From another address the right password is accepted directly after the flood. The address is
  // used for nothing else in this test, so no earlier count belongs to it.
  EXPECT_EQ(Account("login", "Honest", "secret-Honest").status, 200);
  EXPECT_EQ(StopRoom(), 0);
}

TEST_F(SlotroomTest, ANameThatFailedRepeatedlyIsLockedOutBeforeItsPasswordIsChecked) {
  // Comes after the fixture's value of 20 and replaces it. The longer delay keeps the lockout from
  // running out before the right password is tried.
  StartRoom({"--set", "LOGINDELAY=300"});
  SignUp("Frank");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Account("login", "Frank", "guess-" + std::to_string(i)).status, 401);
  // Locked out now, from any address: even the right password is refused unchecked.
  source_ = "127.0.0.4";
  const Answer locked = Account("login", "Frank", "secret-Frank");
  EXPECT_EQ(locked.status, 429) << locked.body;
  // The refusal tells a client when to try again, in the Retry-After header.
  EXPECT_FALSE(locked.retryAfter.empty());
  EXPECT_EQ(StopRoom(), 0);
}

TEST_F(SlotroomTest, AnInvalidLoginNameIsRefusedUnhashedAndLoggedShort) {
  StartRoom();
  // A name of 15360 characters, far beyond what sign-up accepts. The status is the 401 of any
  // failed login and not a 400.
  const Answer a = Account("login", std::string(15 * 1024, 'n'), "whatever-password");
  EXPECT_EQ(a.status, 401) << a.body;
  EXPECT_EQ(StopRoom(), 0);
  // No line of the log may reach 400 bytes, so the long name cannot have been written in full.
  std::ifstream in(data_ / "slotroom.log");
  std::string line;
  while (std::getline(in, line)) EXPECT_LT(line.size(), 400u) << line.substr(0, 200);
}

TEST_F(SlotroomTest, ADownloadDirectoryHoldingThePrivateFilesIsRefusedAtStart) {
  // The ini file is in place before the first start, so the room reads it instead of writing its
  // default one; opening it for writing replaces the content of the round before. RunToEnd is used
  // because the program has to end by itself.
  for (const char* downloads : {".\\", "..\\"}) {
    fs::create_directories(data_);
    std::ofstream(data_ / "halverin.ini")
        << "[Config]\nSCREENPATH=screens\\\nDOWNLOADPATH=" << downloads << "\n";
    const auto r = RunToEnd(SLOTROOM_PATH, Args());
    EXPECT_EQ(r.status, 2) << downloads << ": " << r.err;
    EXPECT_NE(r.err.find("accounts.db"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // The refusal comes before the account database is created, so a bad setting leaves no private
    // file in a directory that would have been served.
    EXPECT_FALSE(fs::exists(data_ / "accounts.db")) << downloads;
  }
}

TEST_F(SlotroomTest, AClientThatDoesNotReadIsClosedAndTheRoomGoesOn) {
  StartRoom();
  {
    // Written after the start, because the room creates the download directory itself. The 16
    // blocks of 1 MiB are meant to be more than the connection can hold while nobody reads.
    std::ofstream big(data_ / "download" / "big.bin", std::ios::binary);
    const std::string block(1 << 20, 'b');
    for (int i = 0; i < 16; ++i) big << block;
  }
  Seat reader = Enter(SignUp("Quinn"));
  auto slow = std::make_unique<Player>(port_);
  // The small receive buffer of 4096 keeps the client's system from taking in much of the file, so
  // the unread data stays on the room's side, where the limit is watched.
  ASSERT_TRUE(slow->Connect(SignUp("Rita"), origin_, "/ws", 4096));
  // Asks for the whole file without reading a byte of it.
  slow->SendBinary(Command(OpenFileCommand{"big.bin"}));
  // A single request brings only a portion of the file, so many are sent without waiting. The
  // write calls throw on error, so the room has to go on taking requests until they are all sent.
  for (int i = 0; i < 1100; ++i) slow->SendBinary(Command(SendFileCommand{}));
  // The other player is served meanwhile.
  reader.player->SendBinary(Command(JackpotCommand{0}));
  EXPECT_TRUE(Is<JackpotReply>(reader.player->ReadMessage()));
  // Only now does the client read. It still gets what had been sent, and after it the reason, so a
  // slow player learns why the game ended.
  EXPECT_EQ(slow->ReadUntilClosed(), "Too slow to keep up");
  const std::string metrics = Call(http::verb::get, "/metrics").body;
  EXPECT_NE(metrics.find("slotroom_slow_clients_closed_total 1"), std::string::npos) << metrics;
  EXPECT_EQ(StopRoom({reader.player.get()}), 0);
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
  // The targets are sent exactly as written; a browser would resolve ".." before sending, so these
  // rows reach the room only from a client like this one. A query after the path does not change
  // which file is served.
  for (const Case& c : cases) {
    const Answer a = Call(http::verb::get, c.target);
    EXPECT_EQ(a.status, c.status) << c.target;
    // An empty text is found in any body, so the rows with 404 check the status alone.
    EXPECT_NE(a.body.find(c.body), std::string::npos) << c.target << ": " << a.body;
  }
  EXPECT_EQ(Call(http::verb::get, "/assets/reels/cherry.svg").contentType, "image/svg+xml");
  EXPECT_EQ(StopRoom(), 0);
}

TEST_F(SlotroomTest, EveryAnswerCarriesTheSecurityHeadersAndHeadAnswersEveryGetRoute) {
  StartRoom();
  const std::string cookie = SignUp("Heidi");
  // The page's policy has to allow the game connection, so connect-src must name the WebSocket
  // address with the port this run was given.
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
    // The cookie goes with each row, so the account routes answer 200. The login is refused with
    // 400 because its body is empty, and PUT with 405: errors have to carry the same headers as
    // pages.
    const Answer get = Call(c.verb, c.target, "", cookie);
    EXPECT_EQ(get.status, c.status) << what;
    const std::string csp(get.header["Content-Security-Policy"]);
    for (const std::string& part : {std::string("default-src 'self'"), std::string("script-src 'self'"),
                                    "connect-src 'self' " + socket, std::string("frame-ancestors 'none'")}) {
      EXPECT_NE(csp.find(part), std::string::npos) << what << ": " << csp;
    }
    // Covers 'unsafe-inline' and 'unsafe-eval' at once: neither may appear in any directive.
    EXPECT_EQ(csp.find("unsafe"), std::string::npos) << what << ": " << csp;
    EXPECT_EQ(get.header["X-Frame-Options"], "DENY") << what;
    EXPECT_EQ(get.header["Referrer-Policy"], "no-referrer") << what;
    if (c.verb != http::verb::get) continue;
    const Answer head = Call(http::verb::head, c.target, "", cookie);
    EXPECT_EQ(head.status, c.status) << "HEAD " << c.target;
    EXPECT_EQ(head.body, "") << "HEAD " << c.target;
    // HEAD announces the length of the body GET would send, although it sends none. Call skips the
    // body for HEAD, or the read would wait for bytes that do not come.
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
    // 64 + 3 * 4 is 76 open files. The room answers with a cap of 4 connections, which fits 64
    // descriptors set aside and 3 for each connection: (76 - 64) / 3 = 4.
    std::optional<uint64_t> openFiles;
    std::vector<std::string> settings;
    int held;  // connections from 127.0.0.1 that fill the cap
    const char* refusal;
    int fromAnotherAddress;  // the status of a connection from 127.0.0.2 then
    const char* logged;
  } cases[] = {
      {"descriptors", 64 + 3 * 4, {}, 4, "The room is full", 503,
       "At most 4 connections: the limit of open files is 76"},
      {"address", std::nullopt, {"--set", "CONNECTIONSPERADDRESS=3"}, 3,
       "Too many connections from this address", 200, "Listening on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openFiles_ = c.openFiles;
    StartRoom(c.settings);
    net::io_context ioc;
    std::vector<std::unique_ptr<tcp::socket>> held;
    // Each connection has had its answer and stays open in `held`, so it goes on filling the cap.
    // The vector must live until the connections beyond the cap have been tried.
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
    // Reading on after the 503 has to give the end of the stream, so the refused connection does
    // not stay behind and take up a descriptor.
    extra.read_some(net::buffer(&byte, 1), ec);
    EXPECT_EQ(ec, net::error::eof);  // and closed
    tcp::socket other(ioc);
    // This tells the two caps apart. The limit of descriptors holds for the whole room, so another
    // address gets 503 too; the limit per address leaves the newcomer alone, and it gets 200.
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
    // The Origin agrees with the Host, as it would for such a page, so a check that only compares
    // the two would not notice anything.
    const std::string origin = "http://" + c.host;
    const Answer signup = Call(http::verb::post, "/api/signup",
                               Json{{"name", "Rebound"}, {"password", "secret-x"}}.dump(), "", origin);
    // Only the 421 is compared, because the other statuses differ from row to row: the name
    // "Rebound" is free for the first sign-up and taken for later ones.
    EXPECT_EQ(signup.status == 421, c.status == 421) << c.host << ": " << signup.status;
    EXPECT_EQ(Call(http::verb::get, "/ws", "", cookie, origin, true).status,
              c.status == 421 ? 421 : 101)
        << c.host;
  }
  EXPECT_EQ(StopRoom(), 0);
}

TEST_F(SlotroomTest, LogoutClosesTheAccountsGameConnections) {
  StartRoom();
  const std::string cookie = SignUp("Judy");
  const std::string other = SignUp("Karl");
  auto play = Join(cookie);
  EXPECT_EQ(play->ReadJson()["type"], "welcome");
  // The board belongs to a second session of the same account. It is closed too when the first
  // session logs out, so the closing goes by account and not by cookie.
  auto board = Join(LogIn("Judy"), "/ws?view=scoreboard");
  EXPECT_EQ(board->ReadJson()["type"], "welcome");
  auto bystander = Join(other);
  EXPECT_EQ(bystander->ReadJson()["type"], "welcome");
  EXPECT_EQ(Call(http::verb::post, "/api/logout", "", cookie).status, 200);
  EXPECT_EQ(play->ReadUntilClosed(), "You logged out");
  EXPECT_EQ(board->ReadUntilClosed(), "You logged out");
  // closed() changes only when something is read. StopRoom below completes the proof: it expects
  // the shutdown as the first reason this player is given.
  EXPECT_FALSE(bystander->closed());
  EXPECT_EQ(Call(http::verb::get, "/api/me", "", other).status, 200);
  EXPECT_EQ(StopRoom({bystander.get()}), 0);
}

TEST_F(SlotroomTest, TheCookieIsSecureWhenTheRoomIsReachedOverHttps) {
  const struct {
    std::vector<std::string> settings;
    std::string origin;
    bool secure;
  } cases[] = {
      {{}, "", false},
      {{"--set", "ORIGINS=https://slots.example.org"}, "", false},
      {{"--set", "ORIGINS=https://slots.example.org"}, "https://slots.example.org", true},
      {{"--set", "ORIGINS=http://slots.example.org"}, "http://slots.example.org", false},
      {{"--set", "SECURECOOKIE=on"}, "", true},
  };
  int n = 0;
  // Browsers do not send a Secure cookie back over plain HTTP, so the flag must not be set for
  // everybody. It comes when the request's own Origin is a configured https one, or when
  // SECURECOOKIE asks for it. A configured https origin alone is not enough, as the second row
  // shows.
  for (const auto& c : cases) {
    StartRoom(c.settings);
    // The rounds share one data directory, so each signs up a name of its own.
    const std::string name = "Lena" + std::to_string(n++);
    const Answer a = Call(http::verb::post, "/api/signup",
                          Json{{"name", name}, {"password", "secret-" + name}}.dump(), "", c.origin);
    EXPECT_EQ(a.status, 200) << c.origin << ": " << a.body;
    EXPECT_EQ(a.setCookie.find("; Secure") != std::string::npos, c.secure) << c.origin << ": " << a.setCookie;
    EXPECT_EQ(StopRoom(), 0);
  }
}

TEST_F(SlotroomTest, WithoutAWebClientTheRootPageSaysHowToConnect) {
  // The second --web replaces the fixture's and names a directory that does not exist. The room
  // has to start all the same and answer with a page of its own.
  StartRoom({"--web", (base_ / "nothing").string()});
  const Answer a = Call(http::verb::get, "/");
  EXPECT_EQ(a.status, 200);
  EXPECT_NE(a.body.find("/api/signup"), std::string::npos);
  // The empty list is spelled out only to reach the second argument: SIGINT has to end the room as
  // cleanly as the default SIGTERM.
  EXPECT_EQ(StopRoom({}, SIGINT), 0);
}

TEST_F(SlotroomTest, AddUserReadsThePasswordFromStandardInput) {
  // Runs without a room, on a data directory that does not exist yet. The second run fails with
  // status 1 because "frank" counts as the same name, and the login afterwards shows that the room
  // uses the account made here.
  const auto added = RunToEnd(SLOTROOM_PATH, Args({"adduser", "Frank"}), "pass-word\n");
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(RunToEnd(SLOTROOM_PATH, Args({"adduser", "frank"}), "pass-word\n").status, 1);
  StartRoom();
  EXPECT_EQ(Account("login", "Frank", "pass-word").status, 200);
  EXPECT_EQ(StopRoom(), 0);
}

TEST_F(SlotroomTest, TheCommandLineChangesPasswordsAndDisablesAccountsWhileTheRoomRuns) {
  StartRoom();
  const std::string cookie = SignUp("Gina");
  ASSERT_EQ(Call(http::verb::get, "/api/me", "", cookie).status, 200);

  // A second process changes the accounts while the room is running. The room has to notice
  // without a restart: the old session and the old password are refused from the next request on.
  auto r = RunToEnd(SLOTROOM_PATH, Args({"passwd", "gina"}), "new-secret\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Call(http::verb::get, "/api/me", "", cookie).status, 401) << "the session lives on";
  EXPECT_EQ(Account("login", "Gina", "secret-Gina").status, 401);
  const std::string renewed = CookiePair(Account("login", "Gina", "new-secret").setCookie);

  r = RunToEnd(SLOTROOM_PATH, Args({"disable", "Gina"}));
  EXPECT_EQ(r.status, 0) << r.err;
  // Disabling also ends the session from the new login. The right password now gets 403 with an
  // explanation and not the 401 of a wrong one.
  EXPECT_EQ(Call(http::verb::get, "/api/me", "", renewed).status, 401);
  const Answer refused = Account("login", "Gina", "new-secret");
  EXPECT_EQ(refused.status, 403);
  EXPECT_NE(refused.body.find("This account is disabled"), std::string::npos) << refused.body;
  r = RunToEnd(SLOTROOM_PATH, Args({"accounts"}));
  EXPECT_EQ(r.status, 0) << r.err;
  // "20" is only the start of the year, so the test does not depend on the day it runs. The second
  // search shows that a login time is listed as well.
  EXPECT_NE(r.out.find("Gina  disabled  created 20"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("last login 20"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 account\n"), std::string::npos) << r.out;

  EXPECT_EQ(RunToEnd(SLOTROOM_PATH, Args({"enable", "Gina"})).status, 0);
  EXPECT_EQ(Account("login", "Gina", "new-secret").status, 200);
  // The exit status separates the two failures: 1 for an account that is not there, 2 for a
  // password that is not acceptable.
  EXPECT_EQ(RunToEnd(SLOTROOM_PATH, Args({"passwd", "nobody"}), "new-secret\n").status, 1);
  EXPECT_EQ(RunToEnd(SLOTROOM_PATH, Args({"passwd", "Gina"}), "short\n").status, 2);

  // A restore never replaces the files of a running room.
  r = RunToEnd(SLOTROOM_PATH, Args({"backup", (base_ / "copy").string()}));
  EXPECT_EQ(r.status, 0) << r.err;
  r = RunToEnd(SLOTROOM_PATH, Args({"restore", (base_ / "copy").string()}));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("a room holds the data directory"), std::string::npos) << r.err;
  EXPECT_EQ(StopRoom(), 0);
}

TEST_F(SlotroomTest, TheConsoleCreditsPlayersInTheRoomAndInTheScoreFileWithinBounds) {
  StartRoom();
  Seat ola = Enter(SignUp("Ola"));
  ASSERT_EQ(ola.score.credits, 5000);
  SignUp("Una");  // never plays: no record to change

  room_->Type("credit Ola 250");
  Json note = NextNote(*ola.player, "credited");
  EXPECT_EQ(note["credits"], 5250);
  EXPECT_EQ(note["change"], 250);
  EXPECT_TRUE(room_->WaitForOutput("Operator credit of Ola: 5000 -> 5250 credits (250, in the room)"));
  // More is taken away than there is, so the balance stops at 0. The note to the player gives the
  // real change of -5250, while the console's line keeps the amount as the operator typed it,
  // -99999.
  room_->Type("credit Ola -99999");
  note = NextNote(*ola.player, "credited");
  EXPECT_EQ(note["credits"], 0);
  EXPECT_EQ(note["change"], -5250);
  EXPECT_TRUE(room_->WaitForOutput("5250 -> 0 credits (-99999, in the room)"));
  // 2147483648 is one more than a signed 32-bit number holds and is refused as an amount, while
  // 2147483647 is accepted further down. Una has an account but no record in the score file, which
  // is a refusal of its own.
  struct Case {
    const char* line;
    const char* answer;
  } refused[] = {
      {"credit Ola 12x", "An amount is a whole number of credits"},
      {"credit Ola 2147483648", "An amount is a whole number of credits"},
      {"credit Nobody 5", "There is no player Nobody"},
      {"credit Una 5", "Una has not played yet"},
  };
  for (const Case& c : refused) {
    room_->Type(c.line);
    EXPECT_TRUE(room_->WaitForOutput(c.answer)) << c.line;
  }
  EXPECT_EQ(StopRoom({ola.player.get()}), 0);

  // Not in the room: the score file's record, under its append lock.
  StartRoom();
  room_->Type("credit Ola 2147483647");
  EXPECT_TRUE(room_->WaitForOutput(
      "Operator credit of Ola: 0 -> 2147483647 credits (2147483647, in the score file)"));
  // The balance is already the largest possible, so adding 1 leaves it there and does not wrap to
  // a negative number. A leading plus sign is accepted, and it is shown as typed.
  room_->Type("credit Ola +1");
  EXPECT_TRUE(room_->WaitForOutput("2147483647 -> 2147483647 credits (+1, in the score file)"));
  Seat again = Enter(LogIn("Ola"));
  EXPECT_EQ(again.score.credits, 2147483647);
  EXPECT_EQ(StopRoom({again.player.get()}), 0);

  // The log spans both runs, so the credits given in the room and the one written to the score
  // file are found in the same file.
  std::ifstream in(data_ / "slotroom.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* line : {"Operator credit of Ola: 5000 -> 5250 credits (250, in the room)",
                           "Operator credit of Ola: 5250 -> 0 credits (-99999, in the room)",
                           "Operator credit of Ola: 0 -> 2147483647 credits"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

TEST_F(SlotroomTest, TheConsoleChangesPasswordsDisablesAccountsAndBacksUp) {
  StartRoom();
  const std::string cookie = SignUp("Rex");
  Seat rex = Enter(cookie);
  // The password is typed as an answer to a prompt of its own. Wait for the prompt before typing,
  // or the password could be taken for a command.
  room_->Type("passwd Rex");
  ASSERT_TRUE(room_->WaitForOutput("New password for Rex: "));
  room_->Type("brand-new-pw");
  // The player is connected while the password changes. The game is closed with a reason, the
  // session ends, and the old password no longer works, so nobody who knew it stays in.
  EXPECT_EQ(rex.player->ReadUntilClosed(), "Your password was changed");
  EXPECT_TRUE(room_->WaitForOutput(
      "Operator changed the password of Rex: sessions ended, 1 connection closed"));
  EXPECT_EQ(Call(http::verb::get, "/api/me", "", cookie).status, 401);
  EXPECT_EQ(Account("login", "Rex", "secret-Rex").status, 401);
  const std::string renewed = CookiePair(Account("login", "Rex", "brand-new-pw").setCookie);
  Seat back = Enter(renewed);

  room_->Type("disable rex");
  EXPECT_EQ(back.player->ReadUntilClosed(), "Your account is disabled");
  EXPECT_TRUE(room_->WaitForOutput("Operator disabled Rex: sessions ended, 1 connection closed"));
  EXPECT_EQ(Account("login", "Rex", "brand-new-pw").status, 403);
  auto refused = std::make_unique<Player>(port_);
  // Uses the cookie of the login after the password change, which was valid until the account was
  // disabled.
  EXPECT_FALSE(refused->Connect(renewed, origin_)) << "a disabled account's session lives on";
  room_->Type("accounts");
  EXPECT_TRUE(room_->WaitForOutput("Rex  disabled  created "));
  EXPECT_TRUE(room_->WaitForOutput("1 account\n"));
  room_->Type("enable Rex");
  EXPECT_TRUE(room_->WaitForOutput("Operator enabled Rex"));
  EXPECT_EQ(Account("login", "Rex", "brand-new-pw").status, 200);

  // A relative directory counts from the data directory: "../console-backup" ends up beside it, in
  // base_, where the manifest is looked for.
  room_->Type("backup ../console-backup");
  EXPECT_TRUE(room_->WaitForOutput("Operator backup to "));
  EXPECT_TRUE(room_->WaitForOutput("halverin.ini ("));
  EXPECT_TRUE(fs::exists(base_ / "console-backup" / "manifest.json"));
  room_->Type("help");
  for (const char* command : {"accounts", "passwd NAME", "disable NAME", "enable NAME",
                              "credit NAME AMOUNT", "backup DIR"}) {
    EXPECT_TRUE(room_->WaitForOutput(command)) << command;
  }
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
      {"test seed", {"--listen", "0.0.0.0:0", "--test-seed", "1"}, "loopback"},
      {"bad test seed", {"--test-seed", "one"}, "--test-seed"},
      {"refill", {"--set", "REFILL=-5"}, "REFILL"},
      {"trust", {"--set", "TRUSTCLIENTS=maybe"}, "TRUSTCLIENTS"},
  };
  // Each of these is a configuration error and ends the program with status 2 and a single line
  // that names the setting or flag at fault. The row with the test seed shows that fixed draws are
  // refused when the room would listen beyond loopback.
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
  // Called without the fixture's arguments: the help needs neither a data directory nor a module.
  const auto r = RunToEnd(SLOTROOM_PATH, {"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* word : {"--data", "--listen", "--module", "--web", "--set", "adduser", "passwd",
                           "disable", "enable", "accounts", "backup", "restore", "LISTEN",
                           "NODEBYTE", "SIGNUP", "PROCESSINTERVAL", "SCREENPATH", "DOWNLOADPATH",
                           "TRUSTCLIENTS", "REFILL", "REFILLHOURS", "--test-seed", "CHECKSPERADDRESS",
                           "METRICS", "SECURECOOKIE", "CONNECTIONSPERADDRESS"}) {
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  }
}

// Test seeds (--test-seed) whose spins the tests below rely on: with this one the first spin
// of account 1 wins the jackpot (found by trying the seeds in order with game/fairness.h).
constexpr const char* kFirstAccountsFirstSpinWinsTheJackpot = "30300";

// A spin through the room; the answer, after any module messages before it.
Json Spin(Player& p, Json bet) {
  // The next text frame is taken for the answer, a refusal included, so callers check its type.
  // Presence notes and module messages are skipped, but any other note still waiting would be
  // returned in its place; NextNote is the choice then.
  p.SendText(Json{{"type", "spin"}, {"bet", bet}}.dump());
  return p.ReadJson();
}

game::Line LineOfNames(const Json& names) {
  // Turns the names in the room's answer back into a line that can be compared with the one
  // computed from the stops. A name the game does not know becomes the jackpot symbol and does not
  // throw.
  game::Line line{};
  for (int r = 0; r < game::kReels; ++r) {
    line[r] = game::SymbolNamed(names[r].get<std::string>()).value_or(game::Symbol::kJackpot);
  }
  return line;
}

TEST_F(SlotroomTest, TheRoomDecidesEverySpinAndSavesItBeforeTheAnswer) {
  StartRoom({"--test-seed", "1"});
  Seat kim = Enter(SignUp("Kim"));
  EXPECT_EQ(kim.welcome["rules"]["minBet"], game::kMinBet);
  EXPECT_EQ(kim.welcome["rules"]["maxBet"], game::kMaxBet);
  EXPECT_EQ(kim.welcome["rules"]["strips"].size(), 3u);
  EXPECT_EQ(kim.welcome["rules"]["paytable"].size(), game::Paytable().size());
  // The test keeps its own account of the balance and compares it after each spin, so an error
  // shows at the spin that caused it and not only at the end.
  int64_t credits = kim.score.credits;
  int64_t won = 0;
  for (int i = 0; i < 200; ++i) {
    // Goes through all the bets in turn: with a highest bet of 10, i = 9 bets 10 and i = 10 bets 1
    // again.
    const int bet = 1 + i % game::kMaxBet;
    const Json a = Spin(*kim.player, bet);
    ASSERT_EQ(a["type"], "spin") << a.dump();
    // Only the stops are taken from the answer. The line and the payment are worked out again with
    // the game's own rules, so a wrong line, win or balance cannot confirm itself. A balance of
    // 5000 with a bet of 1 and no win must come back as 4999.
    game::Stops stops{};
    for (int r = 0; r < game::kReels; ++r) stops[r] = a["stops"][r].get<int>();
    const game::Line line = game::LineAt(stops);
    EXPECT_EQ(LineOfNames(a["line"]), line) << a.dump();
    const game::Evaluation e = game::Evaluate(line, bet);
    ASSERT_FALSE(e.jackpot) << "seed 1 wins no jackpot in its first spins";
    EXPECT_EQ(a["bet"], bet);
    EXPECT_EQ(a["win"], e.pays) << a.dump();
    EXPECT_EQ(a["jackpotWon"], false);
    EXPECT_EQ(a["credits"], credits - bet + e.pays) << a.dump();
    credits = a["credits"].get<int64_t>();
    won += e.pays;
  }
  // Without a single win the sums above would hold trivially, so at least one is required.
  EXPECT_GT(won, 0) << "200 spins won nothing";
  EXPECT_NE(Who().find("credits " + std::to_string(credits)), std::string::npos);
  // Leaves at once after the last answer, with no other command in between. The balance on return
  // is then one the room had saved by itself.
  kim.player.reset();
  Seat again = Enter(LogIn("Kim"));
  EXPECT_EQ(again.score.credits, credits);
  EXPECT_EQ(StopRoom({again.player.get()}), 0);
  std::ifstream in(data_ / "slotroom.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("fixed draws from the test seed 1"), std::string::npos) << log;
}

TEST_F(SlotroomTest, ARefusedSpinChangesNothing) {
  // The trusted client's save sets a balance below the highest bet.
  StartRoom({"--set", "TRUSTCLIENTS=on"});
  const std::string cookie = SignUp("Lou");
  Seat lou = Enter(cookie);
  // A balance of 3 lets the last row fail for a different reason: a bet of 4 is within the range
  // but more than the player has.
  lou.player->SendBinary(Command(SaveCreditsCommand{3}));
  struct Case {
    Json bet;
    const char* message;
  } cases[] = {
      {0, "Bet between 1 and 10 credits"},   {11, "Bet between 1 and 10 credits"},
      {-1, "Bet between 1 and 10 credits"},  {"5", "Bet between 1 and 10 credits"},
      {1.5, "Bet between 1 and 10 credits"}, {Json(), "Bet between 1 and 10 credits"},
      {4, "Not enough credits for that bet"},
  };
  // A text, a fraction and a missing value are refused like a number out of range. "5" is not
  // converted to a bet, and 1.5 is not rounded.
  for (const Case& c : cases) {
    const Json a = Spin(*lou.player, c.bet);
    EXPECT_EQ(a["type"], "error") << c.bet.dump();
    EXPECT_EQ(a["message"], c.message) << c.bet.dump();
  }
  auto board = Join(cookie, "/ws?view=scoreboard");
  EXPECT_EQ(board->ReadJson()["view"], "scoreboard");
  EXPECT_EQ(Spin(*board, 1)["message"], "A scoreboard display does not play");
  // Read while the room is still running: a new file has a jackpot of 100000, and a bet that had
  // been accepted would have added to it.
  EXPECT_EQ(LongAt(ScoreFile(), 0), 100000);  // no bet reached the jackpot
  lou.player.reset();
  // The balance is still 3 on a new visit, so none of the refused bets was taken from it.
  EXPECT_EQ(Enter(LogIn("Lou")).score.credits, 3);
  board.reset();
}

TEST_F(SlotroomTest, TheBrowsersMoneyCommandsAreRefused) {
  StartRoom({"--test-seed", "1"});
  Seat mia = Enter(SignUp("Mia"));
  Seat ned = Enter(SignUp("Ned"));
  const std::string attacks[] = {Command(SaveCreditsCommand{2000000000}), Command(JackpotCommand{900000}),
                                 Command(JackpotCommand{-1}), Command(WinnerNameCommand{"Ned"}),
                                 Command(SaveCreditsCommand{-7})};
  // A balance, a contribution, a claim of the jackpot, another player's name as winner and a
  // negative balance, in that order. Each is answered as text on the connection that sent it, and
  // the player stays in the room.
  for (const std::string& attack : attacks) {
    mia.player->SendBinary(attack);
    const Json a = mia.player->ReadJson();
    EXPECT_EQ(a["message"], "This room decides the spins");
  }
  // The jackpot request of the meter still passes, and nothing was changed or announced.
  mia.player->SendBinary(Command(JackpotCommand{0}));
  EXPECT_EQ(As<JackpotReply>(mia.player->ReadMessage()).jackpotTotal, 100000);
  ned.player->SendBinary(Command(JackpotCommand{0}));
  EXPECT_TRUE(Is<JackpotReply>(ned.player->ReadMessage()));  // no ReplyJackpotWon first
  const Json spin = Spin(*ned.player, 1);
  // 5000 less the bet of 1, plus whatever the spin won: the refused commands left this player's
  // balance alone.
  EXPECT_EQ(spin["credits"], 4999 + spin["win"].get<int>());
  EXPECT_EQ(StopRoom({mia.player.get(), ned.player.get()}), 0);
  // The one accepted bet of 1 is all that was added to 100000. Neither the contribution of 900000
  // nor the claim of the jackpot left a trace.
  EXPECT_EQ(LongAt(ScoreFile(), 0), 100001);
  std::ifstream in(data_ / "slotroom.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t refusals = 0;
  // Five commands were refused, but only the first of a connection is logged, so a client that
  // repeats them cannot fill the log.
  for (size_t at = log.find("Refused a money command"); at != std::string::npos;
       at = log.find("Refused a money command", at + 1)) {
    ++refusals;
  }
  EXPECT_EQ(refusals, 1u) << log;  // the first one of the connection
  room_.reset();
  StartRoom();
  EXPECT_EQ(Enter(LogIn("Mia")).score.credits, 5000);
}

TEST_F(SlotroomTest, AJackpotWonThroughTheRoomGoesToTheWinnerAndIsAnnounced) {
  StartRoom({"--test-seed", kFirstAccountsFirstSpinWinsTheJackpot});
  // Olga has to sign up first: the seed was chosen for the first spin of account 1.
  Seat olga = Enter(SignUp("Olga"));
  Seat pete = Enter(SignUp("Pete"));
  // Pete's spin comes before the winning one and does not disturb it, since his draws belong to
  // another account.
  const Json first = Spin(*pete.player, 5);  // the jackpot is now 100005
  ASSERT_EQ(first["jackpotWon"], false);
  const Json won = Spin(*olga.player, 10);
  ASSERT_EQ(won["jackpotWon"], true) << won.dump();
  EXPECT_EQ(won["line"], Json::array({"jackpot", "jackpot", "jackpot"}));
  // The winner's own bet goes into the jackpot before it is paid: 100000 + 5 + 10 = 100015. Her
  // balance is then 5000 - 10 + 100015 = 105005, and the jackpot starts over at 100000.
  EXPECT_EQ(won["win"], 100015);
  EXPECT_EQ(won["credits"], 5000 - 10 + 100015);
  EXPECT_EQ(LongAt(ScoreFile(), 0), 100000);

  // A request with 0 fetches the waiting announcement. Olga's name comes from the room here, as
  // her client sent no winner's name.
  pete.player->SendBinary(Command(JackpotCommand{0}));
  const std::string announcement = pete.player->ReadMessage();
  EXPECT_EQ(As<JackpotWonReply>(announcement).text, "Olga just won the Quorbel Jackpot!!");
  olga.player->SendBinary(Command(JackpotCommand{0}));
  const std::string own = olga.player->ReadMessage();
  EXPECT_EQ(As<JackpotWonReply>(own).text, "You just won the Quorbel Jackpot!!");
  EXPECT_EQ(StopRoom({olga.player.get(), pete.player.get()}), 0);
  // The operator sees the win on the console (standard error) and in the log.
  EXPECT_NE(StandardError().find("[1 Olga] Won the jackpot of 100015 credits"), std::string::npos)
      << StandardError();
  room_.reset();
  StartRoom();
  // The amount won is read again after a restart, so it has reached the score file.
  EXPECT_EQ(Enter(LogIn("Olga")).score.credits, 5000 - 10 + 100015);
}

TEST_F(SlotroomTest, APlayerWithoutCreditsGetsOneRefillPerPeriod) {
  StartRoom({"--set", "TRUSTCLIENTS=on", "--set", "REFILL=700"});
  Seat quinn = Enter(SignUp("Quinn"));
  // ReadJson gives the room's answer, a grant or a refusal. The saves in between have no answer of
  // their own, and the room handles the frames of one connection in order, so the balance is 0 by
  // the time the request is looked at.
  const auto refill = [&] {
    quinn.player->SendText(R"({"type":"refill"})");
    return quinn.player->ReadJson();
  };
  EXPECT_EQ(refill()["message"], "A refill is only for a balance below the least bet");
  quinn.player->SendBinary(Command(SaveCreditsCommand{0}));
  const Json granted = refill();
  EXPECT_EQ(granted, Json({{"type", "refill"}, {"credits", 700}}));
  // The balance is emptied again so that only the period can stand in the way of a second refill.
  quinn.player->SendBinary(Command(SaveCreditsCommand{0}));
  const Json again = refill();
  // rfind with position 0 tests for a beginning only; the time that follows is not compared as
  // text.
  EXPECT_EQ(again["message"].get<std::string>().rfind("The next refill is possible at ", 0), 0u)
      << again.dump();
  const int64_t now = std::time(nullptr);
  // The time is in seconds: 24 * 3600 = 86400 after the grant, with a minute of tolerance. No
  // REFILLHOURS was given, so this is the default period.
  EXPECT_NEAR(again["retryAt"].get<double>(), now + 24 * 3600, 60);
  EXPECT_EQ(StopRoom({quinn.player.get()}), 0);
  room_.reset();

  StartRoom({"--set", "REFILL=0"});
  Seat back = Enter(LogIn("Quinn"));
  // The refill of 700 was followed by a save of 0, and that is what the restart finds. So the
  // refusal below is due to the setting and not to the balance.
  EXPECT_EQ(back.score.credits, 0);
  back.player->SendText(R"({"type":"refill"})");
  EXPECT_EQ(back.player->ReadJson()["message"], "Refills are turned off");
  EXPECT_EQ(StopRoom({back.player.get()}), 0);
}

TEST_F(SlotroomTest, SpinsAppearInTheHistoryInOrderWithTheAnswersFigures) {
  StartRoom({"--test-seed", "3"});
  const std::string cookie = SignUp("Hal");
  Seat hal = Enter(cookie);
  std::vector<Json> answers;
  for (int i = 0; i < 30; ++i) {
    answers.push_back(Spin(*hal.player, 1 + i % game::kMaxBet));
    ASSERT_EQ(answers.back()["type"], "spin") << answers.back().dump();
  }
  room_->Type("credit Hal -7");
  // Waits for the note, so the credit has been made before the history is asked for.
  const Json credited = NextNote(*hal.player, "credited");

  // Newest first: the credit by hand, then the spins from the last.
  const auto expectHistory = [&](const Json& spins) {
    // 30 spins and the credit make 31 entries. An ASSERT inside the lambda leaves only the lambda,
    // so a wrong count is reported and the test goes on.
    ASSERT_EQ(spins.size(), answers.size() + 1) << spins.dump();
    EXPECT_EQ(spins[0]["kind"], "credit");
    EXPECT_EQ(spins[0]["byOperator"], true);
    EXPECT_EQ(spins[0]["change"], -7);
    EXPECT_EQ(spins[0]["credits"], credited["credits"]);
    for (size_t i = 0; i < answers.size(); ++i) {
      // The answers were collected from the oldest on, the history runs from the newest, so they
      // are read backwards. For i = 0 the last answer, number 29, is compared with entry 1, as
      // entry 0 is the credit.
      const Json& a = answers[answers.size() - 1 - i];
      const Json& h = spins[i + 1];
      SCOPED_TRACE(h.dump());
      EXPECT_EQ(h["kind"], "spin");
      for (const char* field : {"bet", "stops", "win", "jackpotWon", "credits", "nonce"}) {
        EXPECT_EQ(h[field], a[field]) << field;
      }
      // Only the length is compared, which fixes the form of the time down to milliseconds without
      // depending on the clock.
      EXPECT_EQ(h["time"].get<std::string>().size(), std::string("2024-05-01T12:00:00.000Z").size());
    }
  };
  expectHistory(HistoryCall(cookie, "?limit=500")["spins"]);
  // Two entries are the credit and the last spin, the same order as over HTTP. The nonce ties the
  // console's line to the answer the player saw.
  room_->Type("history Hal 2");
  EXPECT_TRUE(room_->WaitForOutput("2 entries of Hal, the latest first"));
  const std::string output = room_->output();
  EXPECT_NE(output.find("credit by hand -7  credits " + credited["credits"].dump()),
            std::string::npos) << output;
  EXPECT_NE(output.find("  nonce " + answers.back()["nonce"].dump() + "\n"), std::string::npos);
  room_->Type("history Nobody");
  EXPECT_TRUE(room_->WaitForOutput("There is no player Nobody"));
  room_->Type("history Hal 501");
  EXPECT_TRUE(room_->WaitForOutput("A count of entries is a whole number from 1 to 500"));
  EXPECT_EQ(StopRoom({hal.player.get()}), 0);

  // Written by the time the room has stopped, and the limits.
  StartRoom();
  // The same comparison after a restart, and without a limit in the query: the default has to be
  // large enough for all 31 entries.
  expectHistory(HistoryCall(cookie)["spins"]);
  EXPECT_EQ(HistoryCall(cookie, "?limit=1")["spins"].size(), 1u);
  EXPECT_EQ(HistoryCall(cookie, "?limit=500")["spins"].size(), 31u);
  // Values outside 1 to 500, a word, nothing and a negative number are all refused; none is
  // quietly replaced by the default.
  for (const char* bad : {"?limit=0", "?limit=501", "?limit=ten", "?limit=", "?limit=-1"}) {
    const Answer a = Call(http::verb::get, std::string("/api/history") + bad, "", cookie);
    EXPECT_EQ(a.status, 400) << bad;
    EXPECT_EQ(a.json["error"], "limit is a whole number from 1 to 500") << bad;
  }
  EXPECT_EQ(Call(http::verb::get, "/api/history").status, 401);
  // A player without entries gets an empty list and not a null, and sees nothing of Hal's.
  EXPECT_EQ(HistoryCall(SignUp("Ivy"))["spins"], Json::array());
  EXPECT_EQ(StopRoom(), 0);
}

TEST_F(SlotroomTest, ABurstOfSpinsFromSeveralPlayersIsRecordedCompletely) {
  StartRoom({"--test-seed", "4"});
  constexpr int kPlayers = 4;
  constexpr int kSpins = 300;
  std::vector<std::string> cookies;
  std::vector<Seat> seats;
  for (int p = 0; p < kPlayers; ++p) {
    cookies.push_back(SignUp("Burst" + std::to_string(p)));
    seats.push_back(Enter(cookies.back()));
  }
  // Every player's spins go out at once, then the answers are read.
  struct Sums {
    int64_t count = 0, bets = 0, wins = 0;
    bool operator==(const Sums& o) const {
      return count == o.count && bets == o.bets && wins == o.wins;
    }
  };
  std::vector<Sums> answered(kPlayers);
  // 4 players with 300 spins each put 1200 requests on the way before any answer is read. The bets
  // go 1, 2, 3 and add up to 600 for each player, well below the 5000 credits, so no spin can fail
  // for lack of credits.
  for (int p = 0; p < kPlayers; ++p) {
    for (int i = 0; i < kSpins; ++i) {
      seats[p].player->SendText(Json{{"type", "spin"}, {"bet", 1 + i % 3}}.dump());
    }
  }
  for (int p = 0; p < kPlayers; ++p) {
    for (int i = 0; i < kSpins; ++i) {
      // Notes of other kinds are skipped, among them the presence notes of the players who came
      // later. A null means that the connection closed before all the answers had come.
      const Json a = NextNote(*seats[p].player, "spin");
      ASSERT_FALSE(a.is_null());
      answered[p].count += 1;
      answered[p].bets += a["bet"].get<int64_t>();
      answered[p].wins += a["win"].get<int64_t>();
    }
  }
  std::vector<Player*> players;
  for (Seat& s : seats) players.push_back(s.player.get());
  // Stopped right after the last answer, so entries still waiting to be written have to be written
  // during the shutdown.
  EXPECT_EQ(StopRoom(players), 0);

  StartRoom();
  for (int p = 0; p < kPlayers; ++p) {
    Sums recorded;
    // 500 is the highest limit and above the 300 spins, so the whole history comes in one answer.
    const Json history = HistoryCall(cookies[p], "?limit=500");
    for (const Json& e : history["spins"]) {
      recorded.count += 1;
      recorded.bets += e["bet"].get<int64_t>();
      recorded.wins += e["win"].get<int64_t>();
    }
    // Count, bets and wins are compared as sums for each player, so a lost, doubled or
    // misattributed entry shows up. The log is printed with a failure, since that is where a write
    // error would be.
    EXPECT_TRUE(recorded == answered[p])
        << "player " << p << ": " << recorded.count << " spins, bets " << recorded.bets
        << ", wins " << recorded.wins << "; answered " << answered[p].count << ", "
        << answered[p].bets << ", " << answered[p].wins << "\n" << LogText();
  }
  EXPECT_EQ(StopRoom(), 0);
}

// A trigger of another connection refuses every write of the history, and only those.
TEST_F(SlotroomTest, AFailingHistoryWriteDoesNotStopPlay) {
  StartRoom({"--test-seed", "5"});
  const std::string cookie = SignUp("Fay");
  Seat fay = Enter(cookie);
  ASSERT_EQ(Spin(*fay.player, 1)["type"], "spin");
  // Changes the room's database through a connection of its own while the room is running. The
  // busy timeout of 5000 ms lets it wait for a lock held by the room and not fail at once. The
  // connection is closed each time, so it holds no lock between the two calls.
  const auto outside = [&](const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data_ / "accounts.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << message;
    sqlite3_free(message);
    sqlite3_close(db);
  };
  outside("CREATE TRIGGER refuse BEFORE INSERT ON history BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // Each spin has to be answered although its history entry cannot be written.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Spin(*fay.player, 2)["type"], "spin") << i;
  EXPECT_TRUE(WaitForLog("Cannot write the spin history")) << LogText();
  // One spin from before the trigger and 20 after it. The answer joins what the table holds with
  // what is still waiting in memory.
  EXPECT_EQ(HistoryCall(cookie)["spins"].size(), 21u) << "the entries wait in the room";
  outside("DROP TRIGGER refuse");
  EXPECT_TRUE(WaitForLog("The spin history is written again")) << LogText();
  EXPECT_EQ(StopRoom({fay.player.get()}), 0);
  StartRoom();
  // Again exactly 21 after a restart, now from the database alone: the entries that had waited
  // were neither lost nor written twice.
  EXPECT_EQ(HistoryCall(cookie)["spins"].size(), 21u);
  EXPECT_EQ(StopRoom(), 0);
}

// Spins a player can verify: the pair's commitment comes first, its seed after its spins.
struct SeenSpin {
  uint64_t nonce = 0;
  game::Stops stops{};
};

SeenSpin SpinSeen(Player& p) {
  // Bets 1 credit. The nonce and the stops are all that is needed to work out the same spin again
  // once the server seed is known.
  const Json a = Spin(p, 1);
  EXPECT_EQ(a["type"], "spin") << a.dump();
  SeenSpin seen;
  // A missing nonce becomes 999999, which fails the comparisons that follow and does not throw
  // here.
  seen.nonce = a.value("nonce", uint64_t{999999});
  for (int r = 0; r < game::kReels; ++r) seen.stops[r] = a["stops"][r].get<int>();
  return seen;
}

// Renews the pair with `frame` and answers the reveal; the new pair's fairness in *next.
Json Renew(Player& p, const Json& frame, Json* next) {
  // One frame brings two notes in a fixed order, the reveal of the old pair and then the fairness
  // of the new one. The reveal is returned unchecked, because ExpectRevealedPairAgrees judges it.
  p.SendText(frame.dump());
  const Json reveal = p.ReadJson();
  *next = p.ReadJson();
  EXPECT_EQ(next->value("type", ""), "fairness") << next->dump();
  return reveal;
}

// What a player's check does with a revealed pair: the commitment, then every spin.
void ExpectRevealedPairAgrees(const Json& reveal, const Json& committed,
                              const std::vector<SeenSpin>& spins) {
  // `committed` is the fairness note from before the spins and `spins` are all the spins made
  // since. With the commitment computed from the revealed seed, the room cannot have changed the
  // seed in between; with the stops computed again, it cannot have drawn them in another way.
  ASSERT_EQ(reveal.value("type", ""), "reveal") << reveal.dump();
  const auto seed = game::SeedFromHex(reveal["serverSeed"].get<std::string>());
  ASSERT_TRUE(seed) << reveal.dump();
  EXPECT_EQ(game::Commitment(*seed), committed["commitment"]);
  EXPECT_EQ(reveal["clientSeed"], committed["clientSeed"]);
  // The nonces used are the one the pair stood at plus the spins since: 0 + 6 = 6 in the test that
  // follows. A spin the player was not shown would make this number higher.
  EXPECT_EQ(reveal["nonces"], committed["nonce"].get<uint64_t>() + spins.size());
  for (const SeenSpin& s : spins) {
    EXPECT_EQ(game::FairStops(*seed, reveal["clientSeed"].get<std::string>(), s.nonce), s.stops)
        << "nonce " << s.nonce;
  }
}

TEST_F(SlotroomTest, EverySpinFollowsTheSeedPairCommittedBeforeIt) {
  StartRoom();
  const std::string cookie = SignUp("Rae");
  Seat rae = Enter(cookie);
  // Taken from the welcome, so the commitment is in the player's hands before the first spin.
  const Json committed = rae.welcome["fairness"];
  ASSERT_TRUE(committed.is_object()) << rae.welcome.dump();
  EXPECT_EQ(committed["commitment"].get<std::string>().size(), 64u);
  EXPECT_TRUE(game::ClientSeedAllowed(committed["clientSeed"].get<std::string>()));
  EXPECT_EQ(committed["nonce"], 0);
  std::vector<SeenSpin> spins;
  for (uint64_t n = 0; n < 6; ++n) {
    spins.push_back(SpinSeen(*rae.player));
    // The nonce counts from 0 without gaps, one for each spin of the pair.
    EXPECT_EQ(spins.back().nonce, n);
  }
  // The current nonce is the one the next spin will use: 6 after the spins 0 to 5.
  EXPECT_EQ(Call(http::verb::get, "/api/fairness", "", cookie).json["current"]["nonce"], 6);

  Json next;
  const Json reveal = Renew(*rae.player, {{"type", "reveal"}}, &next);
  ExpectRevealedPairAgrees(reveal, committed, spins);
  // The reveal replaces only the server's half. The client seed stays as it was, and the count
  // starts over at 0.
  EXPECT_NE(next["commitment"], committed["commitment"]);
  EXPECT_EQ(next["clientSeed"], committed["clientSeed"]);
  EXPECT_EQ(next["nonce"], 0);
  EXPECT_EQ(SpinSeen(*rae.player).nonce, 0u);

  const auto listed = Call(http::verb::get, "/api/fairness", "", cookie);
  ASSERT_EQ(listed.status, 200) << listed.body;
  // The whole object is compared, so the current pair must not show anything more, above all not
  // its server seed, which would let the player know the next spins.
  EXPECT_EQ(
      listed.json["current"],
      (Json{{"commitment", next["commitment"]}, {"clientSeed", next["clientSeed"]}, {"nonce", 1}}));
  ASSERT_EQ(listed.json["revealed"].size(), 1u) << listed.body;
  const Json& pair = listed.json["revealed"][0];
  EXPECT_EQ(pair["serverSeed"], reveal["serverSeed"]);
  EXPECT_EQ(pair["commitment"], committed["commitment"]);
  EXPECT_EQ(pair["nonces"], 6);
  EXPECT_GT(pair["revealedAt"].get<int64_t>(), 1700000000);
  EXPECT_EQ(Call(http::verb::get, "/api/fairness").status, 401);
  EXPECT_EQ(StopRoom({rae.player.get()}), 0);
}

TEST_F(SlotroomTest, ANewClientSeedRevealsThePairAndRestartsTheNonce) {
  StartRoom();
  const std::string cookie = SignUp("Sol");
  Seat sol = Enter(cookie);
  const Json committed = sol.welcome["fairness"];
  // The elements of a braced list are evaluated from left to right, so the first one is the spin
  // with nonce 0.
  const std::vector<SeenSpin> spins = {SpinSeen(*sol.player), SpinSeen(*sol.player)};
  // Empty, one character over the limit of 64, a control character, a number and nothing at all:
  // the same message for each, and the pair stays in use.
  for (const Json& bad : {Json(""), Json(std::string(65, 'a')), Json("tab\t"), Json(7), Json()}) {
    sol.player->SendText(Json{{"type", "seed"}, {"clientSeed", bad}}.dump());
    EXPECT_EQ(sol.player->ReadJson()["message"],
              "A client seed is 1 to 64 printable ASCII characters")
        << bad.dump();
  }
  auto board = Join(cookie, "/ws?view=scoreboard");
  EXPECT_EQ(board->ReadJson()["view"], "scoreboard");
  // A display may not renew the pair of the account it belongs to. The list of revealed pairs is
  // still empty afterwards, so none of the refused frames had an effect.
  for (const char* frame : {R"({"type":"reveal"})", R"({"type":"seed","clientSeed":"board"})"}) {
    board->SendText(frame);
    EXPECT_EQ(board->ReadJson()["message"], "A scoreboard display does not play") << frame;
  }
  EXPECT_EQ(Call(http::verb::get, "/api/fairness", "", cookie).json["revealed"].size(), 0u);

  Json next;
  // A new client seed also retires the server seed, so the old pair is revealed and can be checked
  // with the two spins made under it.
  const Json reveal =
      Renew(*sol.player, {{"type", "seed"}, {"clientSeed", "Sol's lucky: seed"}}, &next);
  ExpectRevealedPairAgrees(reveal, committed, spins);
  EXPECT_EQ(next["clientSeed"], "Sol's lucky: seed");
  EXPECT_EQ(next["nonce"], 0);
  // One spin under the new pair, to be checked in turn: `next` serves as its commitment and `mine`
  // as its spins. Revealing without a seed keeps the one the player chose.
  const std::vector<SeenSpin> mine = {SpinSeen(*sol.player)};
  EXPECT_EQ(mine[0].nonce, 0u);
  Json after;
  ExpectRevealedPairAgrees(Renew(*sol.player, {{"type", "reveal"}}, &after), next, mine);
  EXPECT_EQ(after["clientSeed"], "Sol's lucky: seed");
  EXPECT_EQ(StopRoom({sol.player.get(), board.get()}), 0);
}

TEST_F(SlotroomTest, CommitmentsAndNoncesSurviveARestart) {
  StartRoom();
  const std::string cookie = SignUp("Tam");
  Seat tam = Enter(cookie);
  const Json committed = tam.welcome["fairness"];
  std::vector<SeenSpin> spins = {SpinSeen(*tam.player), SpinSeen(*tam.player)};
  EXPECT_EQ(StopRoom({tam.player.get()}), 0);
  room_.reset();

  StartRoom();
  // The cookie from before the restart still works, so sessions are stored as well.
  Seat back = Enter(cookie);
  EXPECT_EQ(back.welcome["fairness"]["commitment"], committed["commitment"]);
  // The pair goes on where it stopped: spins 0 and 1 were made before the restart, so 2 is next.
  // Starting again at 0 would repeat the draws the player had already seen.
  EXPECT_EQ(back.welcome["fairness"]["nonce"], 2);
  spins.push_back(SpinSeen(*back.player));
  EXPECT_EQ(spins.back().nonce, 2u);
  Json next;
  // The reveal covers spins from both runs, three in all, against the commitment of the first
  // welcome.
  ExpectRevealedPairAgrees(Renew(*back.player, {{"type", "reveal"}}, &next), committed, spins);
  EXPECT_EQ(StopRoom({back.player.get()}), 0);
  room_.reset();

  StartRoom();
  const auto listed = Call(http::verb::get, "/api/fairness", "", cookie);
  // After one more restart both halves are still there: the new pair as the current one and the
  // old one in the list of revealed pairs.
  EXPECT_EQ(listed.json["current"]["commitment"], next["commitment"]);
  ASSERT_EQ(listed.json["revealed"].size(), 1u);
  EXPECT_EQ(listed.json["revealed"][0]["commitment"], committed["commitment"]);
  EXPECT_EQ(StopRoom(), 0);
}

// With a test seed the pairs, and so the spins, are the same on every run.
TEST_F(SlotroomTest, ATestSeedFixesTheSeedPairs) {
  // The test makes the pair itself from the same seed, without asking the room. Uma is the first
  // to sign up in a fresh data directory, which makes her account number 1, the number given to
  // NewPair.
  game::FixedSeeds seeds(77);
  const game::FreshPair pair = seeds.NewPair(1, 0);
  StartRoom({"--test-seed", "77"});
  Seat uma = Enter(SignUp("Uma"));
  EXPECT_EQ(uma.welcome["fairness"]["commitment"], game::Commitment(pair.serverSeed));
  EXPECT_EQ(uma.welcome["fairness"]["clientSeed"], pair.clientSeed);
  // Her first spin has the nonce 0, so its stops can be computed from the pair before it is made.
  EXPECT_EQ(SpinSeen(*uma.player).stops, game::FairStops(pair.serverSeed, pair.clientSeed, 0));
  EXPECT_EQ(StopRoom({uma.player.get()}), 0);
}

}  // namespace
}  // namespace slothost::room
