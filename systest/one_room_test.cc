// One account plays in one room at a time, across two rooms on one data directory and the
// operators' tool: a second room refuses the account while the first holds its lease, a
// refill asked of both rooms at once is granted once, slotsdat refuses to credit a player in
// play, and nothing a room acknowledged is lost to the other.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "systest/room_test_support.h"
#include "systest/score_check.h"

namespace slothost::systest {
namespace {

using Json = nlohmann::json;

class OneRoomTest : public RoomTest {
 protected:
  void Trouble(const std::string& what) { troubles_.push_back(what); }

  // The next room message of type `type` or `other` (or "closing"), null once closed.
  static net::awaitable<Json> NextOf(GameClient& socket, std::string type,
                                     std::string other = "closing") {
    const std::vector<std::string> types = {std::move(type), std::move(other), "closing"};
    for (;;) {
      const std::optional<std::string> text = co_await socket.AsyncNextText();
      if (!text) co_return Json();
      Json j = Json::parse(*text, nullptr, false);
      if (j.is_object() &&
          std::find(types.begin(), types.end(), j.value("type", "")) != types.end()) {
        co_return j;
      }
    }
  }

  static net::awaitable<void> Pause(int ms) {
    net::steady_timer pause(co_await net::this_coro::executor, std::chrono::milliseconds(ms));
    co_await pause.async_wait(net::use_awaitable);
  }

  // The balance a game connection to `port` starts with; nothing when the room closed it
  // first.
  static net::awaitable<std::optional<int32_t>> StartIn(uint16_t port, std::string cookie) {
    GameClient socket(co_await net::this_coro::executor, port);
    std::optional<int32_t> credits;
    if (co_await socket.AsyncOpen(cookie)) {
      const std::optional<Bytes> first = co_await socket.AsyncNextOf(ReplyKind::ReplyPlayerScore);
      PlayerScore decoded;
      if (first && DecodePlayerScore(*first, &decoded)) credits = decoded.credits;
    }
    co_await socket.AsyncClose();
    co_return credits;
  }

  // What the second room answers a game connection: the closing reason, or "welcome".
  static net::awaitable<std::string> Answer(uint16_t port, std::string cookie) {
    GameClient socket(co_await net::this_coro::executor, port);
    if (!co_await socket.AsyncOpen(cookie)) co_return "no connection";
    const Json first = co_await NextOf(socket, "welcome");
    co_await socket.AsyncClose();
    std::string answer = first.value("reason", std::string());
    if (first.value("type", std::string()) == "welcome") answer = "welcome";
    co_return answer;
  }

  // Ann spins in the first room; halfway the second room and slotsdat are asked for her.
  net::awaitable<void> Ann(uint16_t firstPort, uint16_t secondPort) {
    std::string why;
    const auto account = co_await Enter(firstPort, "Ann", "secretAnn", false, &why);
    if (!account) co_return Trouble("sign-up: " + why);
    id_ = account->id;
    {
      GameClient a(co_await net::this_coro::executor, firstPort);
      if (!co_await a.AsyncOpen(account->cookie)) co_return Trouble("no game in the first room");
      for (int i = 0; i < 40; ++i) {
        co_await a.AsyncSendText(R"({"type":"spin","bet":10})");
        const Json answer = co_await NextOf(a, "spin", "error");
        if (answer.value("type", "") != "spin") co_return Trouble("spin: " + answer.dump());
        acknowledged_ = answer["credits"].get<int64_t>();
        if (i == 20) {
          refusal_ = co_await Answer(secondPort, account->cookie);
          const SlotsdatRun credit =
              RunSlotsdat({"credit", ScorePath().string(), std::to_string(id_), "100"});
          if (credit.status != 3) Trouble("slotsdat credit: " + credit.output);
        }
      }
      co_await a.AsyncClose();
    }
    // The first room lets her go once it has seen the connection close.
    for (int tries = 0; tries < 250 && !handedBack_; ++tries) {
      if (tries > 0) co_await Pause(20);
      handedBack_ = co_await StartIn(secondPort, account->cookie);
    }
  }

  // Player `p` empties its balance through the first room, then asks both for a refill.
  net::awaitable<void> EmptyThenRefill(int p, uint16_t firstPort, uint16_t secondPort) {
    const std::string name = "empty" + std::to_string(p);
    std::string why;
    const auto account = co_await Enter(firstPort, name, "secret" + name, false, &why);
    if (!account) co_return Trouble(name + " sign-up: " + why);
    ids_[p] = account->id;
    {
      // A trusted client empties the balance, acknowledged by the jackpot after it.
      GameClient socket(co_await net::this_coro::executor, firstPort);
      co_await socket.AsyncOpen(account->cookie);
      co_await socket.AsyncNextOf(ReplyKind::ReplyPlayerScore);
      co_await socket.AsyncSend(EncodeCommand(SaveCreditsCommand{0}));
      co_await socket.AsyncSend(EncodeCommand(JackpotCommand{0}));
      if (!co_await socket.AsyncNextOf(ReplyKind::ReplyJackpot)) {
        Trouble(name + ": not emptied");
      }
      co_await socket.AsyncClose();
    }
    co_await Pause(200);
    const auto executor = co_await net::this_coro::executor;
    for (const uint16_t port : {firstPort, secondPort}) {
      boost::asio::co_spawn(executor, Refill(p, port, account->cookie), boost::asio::detached);
    }
  }

  net::awaitable<void> Refill(int p, uint16_t port, std::string cookie) {
    GameClient socket(co_await net::this_coro::executor, port);
    if (co_await socket.AsyncOpen(cookie) &&
        co_await socket.AsyncNextOf(ReplyKind::ReplyPlayerScore)) {
      co_await socket.AsyncSendText(R"({"type":"refill"})");
      const Json answer = co_await NextOf(socket, "refill", "error");
      if (answer.value("type", "") == "refill") ++granted_[p];
    }
    co_await socket.AsyncClose();
  }

  std::vector<std::string> troubles_;
  int32_t id_ = 0;
  int64_t acknowledged_ = -1;
  std::string refusal_;
  std::optional<int32_t> handedBack_;
  std::vector<int32_t> ids_;
  std::vector<int> granted_;
};

// Ann plays in the first room; the second refuses her while she does, slotsdat will not
// credit her, and once she has left the second room hands back her last acknowledged balance.
TEST_F(OneRoomTest, ASecondRoomRefusesAnAccountInPlayAndLosesNothing) {
  trustClients_ = false;
  RoomHost first;
  RoomHost second;
  const uint16_t firstPort = StartRoom(&first);
  ASSERT_NE(firstPort, 0);
  const uint16_t secondPort = StartRoom(&second);
  ASSERT_NE(secondPort, 0);
  Spawn(Ann(firstPort, secondPort));
  RunPlayers();
  StopPlayers();
  EXPECT_EQ(first.Stop(SIGTERM), 0) << StandardError();
  EXPECT_EQ(second.Stop(SIGTERM), 0) << StandardError();
  for (const std::string& t : troubles_) ADD_FAILURE() << t;
  EXPECT_EQ(refusal_, "You are playing in another room");
  EXPECT_NE(acknowledged_, -1);
  EXPECT_EQ(handedBack_, acknowledged_);
  const auto records = ReadScoreRecords(ScorePath());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].record.credits, acknowledged_);
  EXPECT_TRUE(CheckScoreFile(ScorePath().string()).sound);
  // Out of every room, slotsdat credits her.
  const SlotsdatRun credit =
      RunSlotsdat({"credit", ScorePath().string(), std::to_string(id_), "100"});
  EXPECT_EQ(credit.status, 0) << credit.output;
}

// Each of 25 players with an empty balance asks both rooms for a refill at once: one room
// takes the account and grants it, the other refuses the account, and the score file holds
// one refill.
TEST_F(OneRoomTest, ARefillAskedOfTwoRoomsAtOnceIsGrantedOnce) {
  constexpr int kPlayers = 25;
  constexpr int32_t kRefill = 1000;
  RoomHost first;
  RoomHost second;
  const uint16_t firstPort = StartRoom(&first);
  ASSERT_NE(firstPort, 0);
  const uint16_t secondPort = StartRoom(&second);
  ASSERT_NE(secondPort, 0);
  ids_.resize(kPlayers);
  granted_.resize(kPlayers);
  for (int p = 0; p < kPlayers; ++p) Spawn(EmptyThenRefill(p, firstPort, secondPort));
  RunPlayers();
  StopPlayers();
  EXPECT_EQ(first.Stop(SIGTERM), 0) << StandardError();
  EXPECT_EQ(second.Stop(SIGTERM), 0) << StandardError();
  for (const std::string& t : troubles_) ADD_FAILURE() << t;
  std::map<int32_t, int32_t> credits;
  for (const auto& entry : ReadScoreRecords(ScorePath())) {
    credits[entry.record.id] = entry.record.credits;
  }
  for (int p = 0; p < kPlayers; ++p) {
    EXPECT_EQ(granted_[p], 1) << "player " << p;
    EXPECT_EQ(credits[ids_[p]], kRefill) << "player " << p;
  }
}

}  // namespace
}  // namespace slothost::systest
