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
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "systest/room_test_support.h"
#include "systest/score_check.h"

namespace slothost::systest {
namespace {

#ifdef SLOTHOST_SANITIZE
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
      GameSocket socket(co_await net::this_coro::executor);
      PlayerScore score;
      if (!co_await socket.Open(home, account->cookie)) {
        p.trouble = "no game connection on the first room";
        co_return;
      }
      const std::optional<Bytes> first = co_await socket.NextOf(ReplyKind::ReplyPlayerScore);
      if (!first || !DecodePlayerScore(*first, &score) || !score.newPlayer ||
          score.credits != 5000) {
        p.trouble = "the first room gave no new balance of 5000";
        co_return;
      }
      co_await socket.Send(EncodeCommand(SaveCreditsCommand{BalanceOf(index)}));
      co_await socket.Send(EncodeCommand(JackpotCommand{1}));
      if (!co_await socket.NextOf(ReplyKind::ReplyJackpot)) {
        p.trouble = "the save was not acknowledged";
        co_return;
      }
      co_await socket.Close();
    }
    ++saved_;
    GameSocket socket(co_await net::this_coro::executor);
    PlayerScore score;
    if (!co_await socket.Open(away, account->cookie)) {
      p.trouble = "no game connection on the second room";
      co_return;
    }
    const std::optional<Bytes> again = co_await socket.NextOf(ReplyKind::ReplyPlayerScore);
    if (!again || !DecodePlayerScore(*again, &score)) {
      p.trouble = "the second room gave no balance";
    } else if (score.newPlayer || score.credits != BalanceOf(index)) {
      p.trouble = "the second room gave " + std::to_string(score.credits) +
                  (score.newPlayer ? " as a new player" : "");
    }
    co_await socket.Close();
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
  const std::vector<StoredRecord> records = ReadScoreRecords(ScorePath());
  EXPECT_EQ(records.size(), players_.size());
  int wrong = 0;
  for (const StoredRecord& r : records) {
    const auto it = indexOfId.find(r.id);
    const bool right = it != indexOfId.end() && r.name == players_[it->second].name &&
                       r.credits == BalanceOf(it->second);
    if (!right && ++wrong <= 10) {
      ADD_FAILURE() << "record at " << r.offset << ": id " << r.id << ", " << r.credits << ", "
                    << r.name;
    }
  }
  EXPECT_EQ(wrong, 0);
  std::printf("%zu players on two rooms, %d saves acknowledged, %zu records checked\n",
              players_.size(), saved_.load(), records.size());
}

}  // namespace
}  // namespace slothost::systest
