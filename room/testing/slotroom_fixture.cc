/*
 * Gives each test a temporary directory with a small web root and a real room process, plus
 * helpers that talk to it as players, browsers and the console operator would. SetUp builds the
 * directory, and StartRoom launches the room on a free port and keeps port_ and origin_, which the
 * HTTP and WebSocket helpers need, so it comes before them. Accounts made over HTTP yield a
 * cookie, and Join or Enter uses that cookie to open a game connection. Other helpers read the
 * files the room writes.
 */
#include "room/testing/slotroom_fixture.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include <boost/asio/connect.hpp>

namespace slothost::room::testing {

// Keeps what a browser would send back: "a=1; Path=/" becomes "a=1". Without a semicolon the whole
// string is kept.
std::string CookiePair(const std::string& setCookie) {
  return setCookie.substr(0, setCookie.find(';'));
}

std::string Command(const ClientCommand& command) {
  const std::vector<uint8_t> bytes = EncodeCommand(command);
  return std::string(bytes.begin(), bytes.end());
}

PlayerScore ScoreOf(const std::string& m) {
  EXPECT_TRUE(Is<PlayerScoreReply>(m));
  // EXPECT_TRUE records the failure but does not stop, so this return keeps a message of another
  // kind from being decoded as a score.
  if (!Is<PlayerScoreReply>(m)) return {};
  const auto score = As<PlayerScoreReply>(m);
  return {score.credits, std::string(score.name), static_cast<uint16_t>(score.newPlayer)};
}

Json NextNote(GameClient& p, const std::string& type) {
  for (;;) {
    // Notes are let through only when the wanted type is one of them; otherwise ReadJson drops
    // them itself. Other messages met on the way are discarded, and null means the connection
    // closed first.
    Json j = p.ReadJson(GameClient::IsRoomNote(type));
    if (j.is_null() || j.value("type", "") == type) return j;
  }
}

Json Spin(GameClient& p, Json bet) {
  p.SendText(Json{{"type", "spin"}, {"bet", bet}}.dump());
  // Returns the first JSON message that is not a room note, whatever its type, so the caller
  // checks whether the spin was accepted.
  return p.ReadJson();
}

void SlotroomTest::SetUp() {
  // SLOTROOM_TEST_STORE=postgres: the room's accounts are in a fresh database of the
  // binary's PostgreSQL server.
  if (const char* store = std::getenv("SLOTROOM_TEST_STORE");
      (store != nullptr && std::string(store) == "postgres") || onPostgres_) {
    std::string why;
    pg_ = PgTestServer::Shared(&why);
    // GTEST_SKIP returns from SetUp and the test body is not run, so a machine without a usable
    // server skips the test with the reason given.
    if (pg_ == nullptr) GTEST_SKIP() << why;
    accountsSetting_ = pg_->NewDatabase();
  }
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
  char pattern[] = "/tmp/slotroom-e2eXXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  base_ = pattern;
  data_ = base_ / "data";
  web_ = base_ / "web";
  fs::create_directories(web_ / "assets" / "reels");
  std::ofstream(web_ / "index.html") << "<p>the web client</p>";
  std::ofstream(web_ / "assets" / "reels" / "cherry.svg") << "<svg/>";
  std::ofstream(base_ / "secret.txt") << "outside the web root";
  // A link inside the web root to a file outside it lets a test see whether the room follows it.
  fs::create_symlink(base_ / "secret.txt", web_ / "assets" / "link.txt");
  // What a source tree's web/ holds beside the page: none of it is served.
  for (const char* other :
       {"node_modules/pkg/index.js", "tests/page.test.mjs", "package.json", "CMakeLists.txt"}) {
    fs::create_directories((web_ / other).parent_path());
    std::ofstream(web_ / other) << "not a part of the page";
  }
  fs::create_directories(web_ / "js");
  std::ofstream(web_ / "js" / "app.js") << "// the page's script";
  std::ofstream(web_ / "styles.css") << "/* the page's style */";
}

void SlotroomTest::TearDown() {
  // Destroying the room kills the process if it still runs and waits for it, so nothing writes
  // into the directory while it is being removed.
  room_.reset();
  fs::remove_all(base_);
}

std::vector<std::string> SlotroomTest::Args(const std::vector<std::string>& extra) const {
  // Port 0 makes the system choose a free port, so tests can run side by side; StartRoom learns
  // the number from the printed address.
  std::vector<std::string> args = {"--data",   data_.string(),       "--listen", "127.0.0.1:0",
                                   "--module", SLOTHOST_MODULE_PATH, "--web",    web_.string(),
                                   "--set",    "PWHASH=test",        "--set",    "LOGINDELAY=20"};
  if (!accountsSetting_.empty()) {
    args.push_back("--set");
    args.push_back("ACCOUNTS=" + accountsSetting_);
  }
  // The test's own arguments come last, after the defaults.
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

void SlotroomTest::StartRoom(const std::vector<std::string>& extra, bool console) {
  // Assigning the new object destroys an earlier room, which ends its process before the next one
  // starts on the same data directory.
  room_ = std::make_unique<RoomProcess>();
  if (openFiles_) room_->LimitOpenFiles(*openFiles_);
  // A failed ASSERT leaves only this function, so the calling test goes on unless it checks for a
  // fatal failure.
  ASSERT_TRUE(room_->Start(SLOTROOM_PATH, Args(extra), console, (base_ / "stderr.txt").string()));
  const auto address = room_->WaitForAddress();
  ASSERT_TRUE(address) << "slotroom printed no address:\n" << room_->output();
  const size_t colon = address->rfind(':');
  port_ = static_cast<uint16_t>(std::stoi(address->substr(colon + 1)));
  origin_ = "http://127.0.0.1:" + std::to_string(port_);
}

int SlotroomTest::StopRoom(std::vector<GameClient*> players, int signal) {
  room_->Signal(signal);
  // The players are read to their end before the wait, so each one's closing reason is checked
  // while the room shuts down.
  for (GameClient* p : players) EXPECT_EQ(p->ReadUntilClosed(), "The room is shutting down");
  const int status = room_->Wait();
  // A room that dies of the signal instead of handling it has a negative status, -15 for SIGTERM,
  // and so fails here too.
  if (status != 0) ADD_FAILURE() << "slotroom's standard error:\n" << StandardError();
  return status;
}

std::string SlotroomTest::StandardError() const {
  std::ifstream in(base_ / "stderr.txt");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Answer SlotroomTest::Call(http::verb verb, const std::string& target, const std::string& body,
                          const std::string& cookie, const std::string& origin, bool upgrade) {
  net::io_context ioc;
  tcp::socket socket(ioc);
  socket.open(tcp::v4());
  // The source address can be chosen by the test, with port 0 leaving the local port to the
  // system.
  socket.bind(tcp::endpoint(net::ip::make_address(source_), 0));
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_));
  http::request<http::string_body> req{verb, target, 11};
  req.set(http::field::host, host_.empty() ? "127.0.0.1:" + std::to_string(port_) : host_);
  if (!cookie.empty()) req.set(http::field::cookie, cookie);
  if (!origin.empty()) req.set(http::field::origin, origin);
  if (!body.empty()) req.set(http::field::content_type, "application/json");
  // insert adds a field beside those already present, where set would replace them, so a test can
  // send the same header twice.
  for (const auto& field : headers_) req.insert(field.name_string(), field.value());
  // The upgrade is written by hand as a plain request, so the room's HTTP answer to it can be
  // examined like any other.
  if (upgrade) {
    req.set(http::field::connection, "Upgrade");
    req.set(http::field::upgrade, "websocket");
    req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    req.set(http::field::sec_websocket_version, "13");
  }
  req.body() = body;
  // Derives Content-Length from the body, so it must follow the assignment above.
  req.prepare_payload();
  http::write(socket, req);
  beast::flat_buffer buffer;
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
  // With exceptions off, a body that is not JSON gives a discarded value instead of throwing, so
  // pages and empty answers pass through here as well.
  a.json = Json::parse(a.body, nullptr, false);
  return a;
}

Answer SlotroomTest::Account(const char* what, const std::string& name,
                             const std::string& password) {
  return Call(http::verb::post, std::string("/api/") + what,
              Json{{"name", name}, {"password", password}}.dump());
}

std::string SlotroomTest::SignUp(const std::string& name) {
  // The password follows from the name, "secret-p1" for "p1", so LogIn can rebuild it without
  // storing anything.
  const Answer a = Account("signup", name, "secret-" + name);
  EXPECT_EQ(a.status, 200) << a.body;
  return CookiePair(a.setCookie);
}

std::unique_ptr<GameClient> SlotroomTest::Join(const std::string& cookie,
                                               const std::string& target) {
  auto p = std::make_unique<GameClient>(port_);
  // A refused connection fails the test but still returns a client; it is closed, so its reads
  // give nothing at once.
  EXPECT_TRUE(p->Connect(cookie, origin_, target));
  return p;
}

std::string SlotroomTest::LogIn(const std::string& name) {
  const Answer a = Account("login", name, "secret-" + name);
  EXPECT_EQ(a.status, 200) << a.body;
  return CookiePair(a.setCookie);
}

SlotroomTest::Seat SlotroomTest::Enter(const std::string& cookie) {
  Seat seat{Join(cookie), {}, {}};
  // The order matters: ReadJson drops binary frames, so a score arriving before the welcome would
  // be lost. ReadMessage then skips text frames until the score comes.
  seat.welcome = seat.player->ReadJson();
  EXPECT_EQ(seat.welcome["type"], "welcome");
  seat.score = ScoreOf(seat.player->ReadMessage());
  return seat;
}

std::string SlotroomTest::Who() {
  room_->Type("who");
  // output() grows only when a wait reads more, so this size marks where the newly read text
  // begins. The room must have been started with a console, and its output must not be draining.
  const size_t from = room_->output().size();
  EXPECT_TRUE(room_->WaitForOutput("jackpot "));
  // The first wait may stop in the middle of the last line; this one completes it.
  EXPECT_TRUE(room_->WaitForOutput("\n"));
  return room_->output().substr(from);
}

StoredScores SlotroomTest::ScoreFile() const {
  const StoredScores scores = ReadStoredScores((data_ / "screens" / "SLOTS.DAT").string());
  EXPECT_TRUE(scores.read) << "SLOTS.DAT cannot be read";
  return scores;
}

uintmax_t SlotroomTest::ScoreFileSize() const {
  std::error_code ec;
  const uintmax_t size = fs::file_size(data_ / "screens" / "SLOTS.DAT", ec);
  // A missing file counts as empty instead of throwing.
  return ec ? 0 : size;
}

// The socket belongs to the caller and stays open after the answer, so a test can hold several
// connections at once. It must not be open yet when passed in.
std::pair<int, std::string> SlotroomTest::Visit(tcp::socket& socket, const std::string& source) {
  socket.open(tcp::v4());
  socket.bind(tcp::endpoint(net::ip::make_address(source), 0));
  // Only a room that leaves the connection unanswered reaches this limit.
  const timeval limit{30, 0};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_));
  http::request<http::string_body> req{http::verb::get, "/", 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
  for (const auto& field : headers_) req.insert(field.name_string(), field.value());
  beast::error_code ec;
  http::write(socket, req, ec);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  if (!ec) http::read(socket, buffer, res, ec);
  // Status 0 is no HTTP status, so it marks a connection that broke before a full answer, with the
  // error's text in place of the body.
  if (ec) return {0, ec.message()};
  return {static_cast<int>(res.result_int()), res.body()};
}

std::vector<int> SlotroomTest::LoginBurst(int n, const std::string& source, const std::string& name,
                                          const std::string& password) {
  net::io_context ioc;
  std::vector<std::unique_ptr<tcp::socket>> sockets;
  // All requests are sent before any answer is read, so with n = 3 three logins are pending
  // together. A loop that waited for each answer would only test them one after another.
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
  // Answers are read in the order of sending, so statuses[i] belongs to request i.
  for (auto& socket : sockets) {
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(*socket, buffer, res);
    statuses.push_back(static_cast<int>(res.result_int()));
  }
  return statuses;
}

// Reads the whole file afresh on each call; a log that does not exist yet gives an empty string.
std::string SlotroomTest::LogText() const {
  std::ifstream in(data_ / "slotroom.log");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool SlotroomTest::WaitForLog(const std::string& text) const {
  // The room writes its log in its own time, so the file is polled: 1500 tries, 20 ms apart, come
  // to about 30 seconds. The search covers the whole log, so text from before the call matches
  // too.
  for (int i = 0; i < 1500; ++i) {
    if (LogText().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

Json SlotroomTest::HistoryCall(const std::string& cookie, const std::string& query) {
  // The query is appended as it stands, so it brings its own "?" or is empty.
  const Answer a = Call(http::verb::get, "/api/history" + query, "", cookie);
  EXPECT_EQ(a.status, 200) << a.body;
  return a.json;
}

}  // namespace slothost::room::testing
