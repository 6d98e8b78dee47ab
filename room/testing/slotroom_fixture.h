// The fixture of the room's end-to-end tests (room/e2e/): the real slotroom, started on a
// free loopback port with a fresh data directory and a small web client of its own, spoken
// to over real HTTP connections and the game connections of game_client.h as a client would.
#pragma once

#include <signal.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "protocol/messages.h"
#include "room/accounts/testing/pg_test_server.h"
#include "room/testing/game_client.h"
#include "room/testing/room_process.h"
#include "scorestore/testing/stored_scores.h"

namespace slothost::room::testing {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace fs = std::filesystem;
using tcp = net::ip::tcp;
using Json = nlohmann::json;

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
std::string CookiePair(const std::string& setCookie);

// The next room note of `type`, skipping module messages and other notes.
Json NextNote(GameClient& p, const std::string& type);
// A spin through the room; the answer, after any module messages before it.
Json Spin(GameClient& p, Json bet);

// Client commands and the module's replies, through the protocol library.
std::string Command(const ClientCommand& command);

// The reply `m` decoded as an R; a failure, and R's zero value, when it is anything else.
template <class R>
R As(const std::string& m) {
  const auto reply = DecodeReply(reinterpret_cast<const uint8_t*>(m.data()), m.size());
  if (reply && std::holds_alternative<R>(*reply)) return std::get<R>(*reply);
  ADD_FAILURE() << "unexpected reply of " << m.size() << " bytes, kind "
                << (m.empty() ? -1 : static_cast<uint8_t>(m[0]));
  return R{};
}
template <class R>
bool Is(const std::string& m) {
  const auto reply = DecodeReply(reinterpret_cast<const uint8_t*>(m.data()), m.size());
  return reply && std::holds_alternative<R>(*reply);
}

struct PlayerScore {
  int32_t credits = -1;
  std::string name;
  int newPlayer = -1;
};
PlayerScore ScoreOf(const std::string& m);

class SlotroomTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The arguments of a room on the fixture's directories, with `extra` after them.
  std::vector<std::string> Args(const std::vector<std::string>& extra = {}) const;
  void StartRoom(const std::vector<std::string>& extra = {}, bool console = true);
  // Stops the room with `signal`; each connected player is told why and closed.
  int StopRoom(std::vector<GameClient*> players = {}, int signal = SIGTERM);
  std::string StandardError() const;

  Answer Call(http::verb verb, const std::string& target, const std::string& body = "",
              const std::string& cookie = "", const std::string& origin = "", bool upgrade = false);
  Answer Account(const char* what, const std::string& name, const std::string& password);
  // Signs up `name` and returns the Cookie header value of its session.
  std::string SignUp(const std::string& name);
  std::string LogIn(const std::string& name);
  std::unique_ptr<GameClient> Join(const std::string& cookie, const std::string& target = "/ws");

  // A player in the room: joined, welcomed, and told the stored score.
  struct Seat {
    std::unique_ptr<GameClient> player;
    Json welcome;
    PlayerScore score;
  };
  Seat Enter(const std::string& cookie);

  // The console's answer to `who`, up to the end of its last line.
  std::string Who();
  // SLOTS.DAT as the score store reads it, and its length in bytes.
  StoredScores ScoreFile() const;
  uintmax_t ScoreFileSize() const;

  // Opens `socket` from `source` and sends it a GET of the page, keeping the connection:
  // the answer's status and body, status 0 when none came.
  std::pair<int, std::string> Visit(tcp::socket& socket, const std::string& source);
  // The statuses of `n` logins sent at once from `source` over connections of their own,
  // all written before any answer is read.
  std::vector<int> LoginBurst(int n, const std::string& source, const std::string& name,
                              const std::string& password);

  std::string LogText() const;
  // Waits (at most 30 s) until the operator's log holds `text`.
  bool WaitForLog(const std::string& text) const;
  // GET /api/history with `query`; its JSON, a failure unless it is answered 200.
  Json HistoryCall(const std::string& cookie, const std::string& query = "");

  std::string source_ = "127.0.0.1";  // the address Call connects from
  std::string host_;                  // the Host header Call sends; empty: 127.0.0.1:port
  http::fields headers_;              // further headers Call sends
  fs::path base_, data_, web_;
  // A fixture that sets it before SetUp runs its rooms on PostgreSQL whatever the
  // environment says.
  bool onPostgres_ = false;
  PgTestServer* pg_ = nullptr;        // the server of the accounts, when on PostgreSQL
  std::string accountsSetting_;       // the rooms' ACCOUNTS; empty: accounts.db
  std::unique_ptr<RoomProcess> room_;
  std::optional<uint64_t> openFiles_;  // the room's limit of open files, when set
  uint16_t port_ = 0;
  std::string origin_;
};

}  // namespace slothost::room::testing
