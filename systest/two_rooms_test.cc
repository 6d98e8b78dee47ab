// Two room hosts on one data directory, on two ports, and 2,000 new players on each signing
// up at once. Every player gets a new balance, saves a balance of its own (acknowledged by
// the ReplyJackpot after it), and then plays again through the other room, which must hand
// back that balance. At the end every record of the score file is whole and belongs to one
// player: its own id, its own name and its own balance, once.
//
// SLOTHOST_TWO_ROOMS_PLAYERS sets the number of players per room (2000 unless set; 500 in a
// sanitizer build).
#include <signal.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <optional>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "systest/room_test_support.h"
#include "systest/score_check.h"

namespace slothost::systest {
namespace {

#if defined(SLOTHOST_SANITIZE) || defined(SLOTHOST_TSAN)
constexpr int kDefaultPlayers = 500;  // the sanitizers make every start several times slower
#else
constexpr int kDefaultPlayers = 2000;
#endif

int PlayersPerRoom() {
  const char* text = std::getenv("SLOTHOST_TWO_ROOMS_PLAYERS");
  const int players = text != nullptr ? std::atoi(text) : 0;
  return players > 0 ? players : kDefaultPlayers;
}

// The balance player `index` saves: distinct for every player.
int32_t BalanceOf(int index) {
  return 7000 + 3 * index;
}

struct Player {
  std::string name;
  int32_t id = 0;
  std::string trouble;  // empty when everything went as it should
};

class TwoRoomsTest : public RoomTest {
 protected:
  // Signs up on `home`, takes the new balance, saves its own; then plays on `away` and must
  // be given that balance back.
  net::awaitable<void> Play(int index, uint16_t home, uint16_t away) {
    Player& p = players_[index];
    std::string why;
    const std::optional<Account> account =
        co_await Enter(home, p.name, "secret" + p.name, false, &why);
    if (!account) {
      p.trouble = "sign-up: " + why;
      co_return;
    }
    p.id = account->id;
    {
      GameClient socket(co_await net::this_coro::executor, home);
      PlayerScore score;
      if (!co_await socket.AsyncOpen(account->cookie)) {
        p.trouble = "no game connection on the first room";
        co_return;
      }
      const std::optional<Bytes> first = co_await socket.AsyncNextOf(ReplyKind::ReplyPlayerScore);
      if (!first || !DecodePlayerScore(*first, &score) || !score.newPlayer ||
          score.credits != 5000) {
        p.trouble = "the first room gave no new balance of 5000";
        co_return;
      }
      co_await socket.AsyncSend(EncodeCommand(SaveCreditsCommand{BalanceOf(index)}));
      co_await socket.AsyncSend(EncodeCommand(JackpotCommand{1}));
      if (!co_await socket.AsyncNextOf(ReplyKind::ReplyJackpot)) {
        p.trouble = "the save was not acknowledged";
        co_return;
      }
      co_await socket.AsyncClose();
    }
    ++saved_;
    // The first room lets the account go once it has seen the connection close, which the
    // second may not wait for: until then it answers "You are playing in another room" and
    // closes, and the player comes again.
    std::optional<PlayerScore> score;
    bool connected = true;
    for (int tries = 0; tries < 250 && connected && !score; ++tries) {
      if (tries > 0) co_await Pause();
      score = co_await StartIn(away, account->cookie, &connected);
    }
    if (!connected) {
      p.trouble = "no game connection on the second room";
    } else if (!score) {
      p.trouble = "the second room gave no balance";
    } else if (score->newPlayer || score->credits != BalanceOf(index)) {
      p.trouble = "the second room gave " + std::to_string(score->credits) +
                  (score->newPlayer ? " as a new player" : "");
    }
  }

  // The balance a game connection to `port` starts with; nothing when the room closed it
  // first, `*connected` false when there was no connection at all.
  static net::awaitable<std::optional<PlayerScore>> StartIn(uint16_t port, std::string cookie,
                                                           bool* connected) {
    GameClient socket(co_await net::this_coro::executor, port);
    *connected = co_await socket.AsyncOpen(cookie);
    std::optional<PlayerScore> score;
    if (*connected) {
      const std::optional<Bytes> first = co_await socket.AsyncNextOf(ReplyKind::ReplyPlayerScore);
      PlayerScore decoded;
      if (first && DecodePlayerScore(*first, &decoded)) score = decoded;
    }
    co_await socket.AsyncClose();
    co_return score;
  }

  static net::awaitable<void> Pause() {
    net::steady_timer pause(co_await net::this_coro::executor, std::chrono::milliseconds(20));
    co_await pause.async_wait(net::use_awaitable);
  }

  std::vector<Player> players_;
  std::atomic<int> saved_{0};
};

TEST_F(TwoRoomsTest, EveryPlayerFoundAgainThroughTheOtherRoom) {
  RoomHost first;
  RoomHost second;
  const uint16_t firstPort = StartRoom(&first);
  ASSERT_NE(firstPort, 0);
  const uint16_t secondPort = StartRoom(&second);
  ASSERT_NE(secondPort, 0);

  const int perRoom = PlayersPerRoom();
  players_.resize(2 * static_cast<size_t>(perRoom));
  for (int i = 0; i < 2 * perRoom; ++i) {
    players_[i].name = (i < perRoom ? "first" : "second") + std::to_string(i % perRoom);
    const bool onFirst = i < perRoom;
    Spawn(Play(i, onFirst ? firstPort : secondPort, onFirst ? secondPort : firstPort));
  }
  RunPlayers();
  StopPlayers();
  EXPECT_EQ(first.Stop(SIGTERM), 0) << StandardError();
  EXPECT_EQ(second.Stop(SIGTERM), 0) << StandardError();

  int troubled = 0;
  for (const Player& p : players_) {
    if (p.trouble.empty()) continue;
    if (++troubled <= 10) ADD_FAILURE() << p.name << ": " << p.trouble;
  }
  EXPECT_EQ(troubled, 0);

  const ScoreCheck check = CheckScoreFile(ScorePath().string());
  EXPECT_TRUE(check.sound) << check.report;
  // One record per player, each with the player's id, name and saved balance.
  std::map<int32_t, int> indexOfId;
  for (int i = 0; i < 2 * perRoom; ++i) indexOfId[players_[i].id] = i;
  const auto records = ReadScoreRecords(ScorePath());
  EXPECT_EQ(records.size(), players_.size());
  int wrong = 0;
  for (const auto& [offset, r] : records) {
    const auto it = indexOfId.find(r.id);
    const bool right = it != indexOfId.end() && r.NameText() == players_[it->second].name &&
                       r.credits == BalanceOf(it->second);
    if (!right && ++wrong <= 10) {
      ADD_FAILURE() << "record at " << offset << ": id " << r.id << ", " << r.credits << ", "
                    << r.NameText();
    }
  }
  EXPECT_EQ(wrong, 0);
  std::printf("%zu players on two rooms, %d saves acknowledged, %zu records checked\n",
              players_.size(), saved_.load(), records.size());
}

// With this test seed the first spin of account 1 wins the jackpot (as in the room's own
// end-to-end tests).
constexpr const char* kFirstAccountsFirstSpinWinsTheJackpot = "30300";
// With this test seed the first spin of account 2 wins the jackpot.
constexpr const char* kSecondAccountsFirstSpinWinsTheJackpot = "58528";
constexpr int kBettorsPerRoom = 50;
constexpr int kBetsEach = 20;

int32_t JackpotOf(const Bytes& m) {
  const auto reply = DecodeReply(m.data(), m.size());
  const auto* jackpot = reply ? std::get_if<JackpotReply>(&*reply) : nullptr;
  return jackpot != nullptr ? jackpot->jackpotTotal : -1;
}

// The announcement a module message carries, or nothing when it is none.
std::optional<std::string> AnnouncementOf(const Bytes& m) {
  const auto reply = DecodeReply(m.data(), m.size());
  const auto* won = reply ? std::get_if<JackpotWonReply>(&*reply) : nullptr;
  if (won == nullptr) return std::nullopt;
  return std::string(won->text);
}

class SharedJackpotTest : public RoomTest {
 protected:
  // Signs up on `port` and opens the game connection, the instance started; false and
  // `trouble_` set when anything failed.
  net::awaitable<bool> Seat(GameClient* socket, uint16_t port, const std::string& name,
                            int32_t* id = nullptr) {
    std::string why;
    const std::optional<Account> account = co_await Enter(port, name, "secret" + name, false, &why);
    if (!account) {
      Trouble(name + " sign-up: " + why);
      co_return false;
    }
    if (id != nullptr) *id = account->id;
    if (!co_await socket->AsyncOpen(account->cookie) ||
        !co_await socket->AsyncNextOf(ReplyKind::ReplyPlayerScore)) {
      Trouble(name + ": no game started");
      co_return false;
    }
    co_return true;
  }

  // A trusted client's bets, each acknowledged by the total it reached.
  net::awaitable<void> Bet(int index, uint16_t port) {
    GameClient socket(co_await net::this_coro::executor, port);
    const std::string name = "bettor" + std::to_string(index);
    if (!co_await Seat(&socket, port, name)) co_return;
    for (int i = 0; i < kBetsEach; ++i) {
      const int32_t bet = 1 + (index + i) % 10;
      co_await socket.AsyncSend(EncodeCommand(JackpotCommand{bet}));
      const std::optional<Bytes> reply = co_await socket.AsyncNextOf(ReplyKind::ReplyJackpot);
      if (!reply) {
        Trouble(name + ": a bet was not acknowledged");
        co_return;
      }
      bets_ += bet;
    }
    co_await socket.AsyncClose();
  }

  // The winner signs up first (account 1) on `winnerPort` and the watcher on `watcherPort`;
  // once every bettor is done the watcher sees the jackpot of both rooms, the winner wins it
  // with a spin, and the watcher is told of the win once.
  net::awaitable<void> Play(uint16_t winnerPort, uint16_t watcherPort) {
    const auto executor = co_await net::this_coro::executor;
    GameClient winner(executor, winnerPort);
    GameClient watcher(executor, watcherPort);
    int32_t winnerId = 0;
    if (!co_await Seat(&winner, winnerPort, "Winner", &winnerId)) co_return;
    if (winnerId != 1) Trouble("the winner is account " + std::to_string(winnerId) + ", not 1");
    if (!co_await Seat(&watcher, watcherPort, "Watcher")) co_return;
    for (int i = 0; i < 2 * kBettorsPerRoom; ++i) {
      boost::asio::co_spawn(executor, Bet(i, i < kBettorsPerRoom ? winnerPort : watcherPort),
                            [this](std::exception_ptr) { ++betted_; });
    }
    while (betted_ < 2 * kBettorsPerRoom) {
      net::steady_timer pause(executor, std::chrono::milliseconds(10));
      co_await pause.async_wait(net::use_awaitable);
    }

    co_await watcher.AsyncSend(EncodeCommand(JackpotCommand{0}));
    const std::optional<Bytes> before = co_await watcher.AsyncNextOf(ReplyKind::ReplyJackpot);
    jackpotBefore_ = before ? JackpotOf(*before) : -1;

    const std::string spin = R"({"type":"spin","bet":10})";
    co_await winner.AsyncSendText(spin);
    for (;;) {
      const std::optional<std::string> text = co_await winner.AsyncNextText();
      if (!text) break;
      const nlohmann::json answer = nlohmann::json::parse(*text, nullptr, false);
      if (answer.is_object() && (answer["type"] == "spin" || answer["type"] == "error")) {
        spin_ = answer;
        break;
      }
    }

    // The watcher's next two jackpot requests: the announcement comes before the first
    // answer only.
    for (int request = 0; request < 2; ++request) {
      co_await watcher.AsyncSend(EncodeCommand(JackpotCommand{0}));
      for (;;) {
        const std::optional<Bytes> m = co_await watcher.AsyncNext();
        if (!m) {
          Trouble("the watcher's connection ended");
          break;
        }
        if (const std::optional<std::string> text = AnnouncementOf(*m)) {
          told_.push_back(*text);
        } else if (JackpotOf(*m) >= 0) {
          jackpotAfter_ = JackpotOf(*m);
          break;
        }
      }
    }
    co_await watcher.AsyncClose();
    co_await winner.AsyncClose();
  }

  // A spin of 10 credits; its answer in `answer` (null when none came).
  net::awaitable<void> Spin(GameClient* socket, nlohmann::json* answer) {
    co_await socket->AsyncSendText(R"({"type":"spin","bet":10})");
    for (;;) {
      const std::optional<std::string> text = co_await socket->AsyncNextText();
      if (!text) break;
      nlohmann::json parsed = nlohmann::json::parse(*text, nullptr, false);
      if (parsed.is_object() && (parsed["type"] == "spin" || parsed["type"] == "error")) {
        *answer = std::move(parsed);
        break;
      }
    }
    ++spun_;
  }

  // A winner in each room (accounts 1 and 2); once the bettors of both rooms are betting,
  // both winners spin and win the jackpot, each in its own room.
  net::awaitable<void> WinInBoth(uint16_t firstPort, uint16_t secondPort) {
    const auto executor = co_await net::this_coro::executor;
    GameClient first(executor, firstPort);
    GameClient second(executor, secondPort);
    int32_t firstId = 0;
    int32_t secondId = 0;
    if (!co_await Seat(&first, firstPort, "WinnerOne", &firstId)) co_return;
    if (!co_await Seat(&second, secondPort, "WinnerTwo", &secondId)) co_return;
    if (firstId != 1 || secondId != 2) {
      Trouble("the winners are accounts " + std::to_string(firstId) + " and " +
              std::to_string(secondId) + ", not 1 and 2");
    }
    for (int i = 0; i < 2 * kBettorsPerRoom; ++i) {
      boost::asio::co_spawn(executor, Bet(i, i % 2 == 0 ? firstPort : secondPort),
                            [this](std::exception_ptr) { ++betted_; });
    }
    while (bets_ < 200 && betted_ < 2 * kBettorsPerRoom) {
      net::steady_timer pause(executor, std::chrono::milliseconds(1));
      co_await pause.async_wait(net::use_awaitable);
    }
    nlohmann::json answers[2];
    boost::asio::co_spawn(executor, Spin(&first, &answers[0]), boost::asio::detached);
    boost::asio::co_spawn(executor, Spin(&second, &answers[1]), boost::asio::detached);
    while (spun_ < 2 || betted_ < 2 * kBettorsPerRoom) {
      net::steady_timer pause(executor, std::chrono::milliseconds(10));
      co_await pause.async_wait(net::use_awaitable);
    }
    for (const nlohmann::json& answer : answers) {
      if (!answer.is_object() || answer["type"] != "spin") {
        Trouble("a winner's spin was not answered: " + answer.dump());
        continue;
      }
      // What the spin's bet fed the meter: its share, in whole credits.
      const int64_t meterBefore = answer["meterBefore"].get<int64_t>();
      if (answer["jackpotWon"] == true) {
        ++wins_;
        won_ += answer["win"].get<int64_t>();  // the jackpot line pays nothing else
        bets_ += answer["win"].get<int64_t>() - meterBefore;
      } else {
        bets_ += answer["meterAfter"].get<int64_t>() - meterBefore;
      }
    }
    co_await first.AsyncClose();
    co_await second.AsyncClose();
  }

  void Trouble(const std::string& what) {
    troubles_.push_back(what);
  }

  std::atomic<int64_t> bets_{0};
  std::atomic<int> betted_{0};
  int spun_ = 0;
  int wins_ = 0;
  int64_t won_ = 0;
  int32_t jackpotBefore_ = -1;
  int32_t jackpotAfter_ = -1;
  nlohmann::json spin_;
  std::vector<std::string> told_;
  std::vector<std::string> troubles_;  // the players' coroutines share one thread
};

TEST_F(SharedJackpotTest, BothRoomsBetIntoOneJackpotAndAWinIsToldInTheOther) {
  RoomHost first;
  RoomHost second;
  const uint16_t firstPort =
      StartRoom(&first, 0, {"--test-seed", kFirstAccountsFirstSpinWinsTheJackpot});
  ASSERT_NE(firstPort, 0);
  const uint16_t secondPort = StartRoom(&second);
  ASSERT_NE(secondPort, 0);
  Spawn(Play(firstPort, secondPort));
  RunPlayers();
  StopPlayers();
  EXPECT_EQ(first.Stop(SIGTERM), 0) << StandardError();
  EXPECT_EQ(second.Stop(SIGTERM), 0) << StandardError();
  for (const std::string& t : troubles_) ADD_FAILURE() << t;

  const int64_t bets = bets_.load();
  EXPECT_GT(bets, 0);
  EXPECT_EQ(jackpotBefore_, 100000 + bets) << "bets of one room were lost from the jackpot";
  ASSERT_TRUE(spin_.is_object()) << "the winner's spin was not answered";
  EXPECT_EQ(spin_["jackpotWon"], true) << spin_.dump();
  // The winner's bet of 10 feeds the meter 2 % of it: 0.2 credits, into the carry.
  EXPECT_EQ(spin_["meterBefore"], 100000 + bets) << spin_.dump();
  EXPECT_EQ(spin_["win"], 100000 + bets) << spin_.dump();
  EXPECT_EQ(told_, std::vector<std::string>{"Winner just won the Quorbel Jackpot!!"});
  EXPECT_EQ(jackpotAfter_, 100000);
  EXPECT_EQ(ReadStoredScores(ScorePath().string()).jackpot, 100000);
  const ScoreCheck check = CheckScoreFile(ScorePath().string());
  EXPECT_TRUE(check.sound) << check.report;
}

// A win in each room while both rooms bet: whatever the other room adds between a winning
// spin's bet and its reset stays in the jackpot, so the header and the jackpots won hold
// 100000 for the file's start and for each win, and every credit fed, exactly.
TEST_F(SharedJackpotTest, WinsInBothRoomsKeepEveryBet) {
  RoomHost first;
  RoomHost second;
  const uint16_t firstPort =
      StartRoom(&first, 0, {"--test-seed", kFirstAccountsFirstSpinWinsTheJackpot});
  ASSERT_NE(firstPort, 0);
  const uint16_t secondPort =
      StartRoom(&second, 0, {"--test-seed", kSecondAccountsFirstSpinWinsTheJackpot});
  ASSERT_NE(secondPort, 0);
  Spawn(WinInBoth(firstPort, secondPort));
  RunPlayers();
  StopPlayers();
  EXPECT_EQ(first.Stop(SIGTERM), 0) << StandardError();
  EXPECT_EQ(second.Stop(SIGTERM), 0) << StandardError();
  for (const std::string& t : troubles_) ADD_FAILURE() << t;

  EXPECT_EQ(wins_, 2);
  const int64_t header = ReadStoredScores(ScorePath().string()).jackpot;
  EXPECT_EQ(header + won_, 100000 * int64_t{1 + wins_} + bets_.load())
      << "header " << header << ", " << won_ << " won in " << wins_ << " wins, bets "
      << bets_.load();
  const ScoreCheck check = CheckScoreFile(ScorePath().string());
  EXPECT_TRUE(check.sound) << check.report;
}

}  // namespace
}  // namespace slothost::systest
