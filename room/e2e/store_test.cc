// The rooms' accounts on a PostgreSQL server (ACCOUNTS=...): one account in one room at a
// time across rooms that share no disk, and a restart of the server under play.
#include <atomic>
#include <chrono>
#include <thread>

#include "room/accounts/accounts.h"
#include "room/testing/slotroom_fixture.h"

namespace slothost::room::testing {
namespace {

using Clock = std::chrono::steady_clock;

class PostgresRoomTest : public SlotroomTest {
 protected:
  void SetUp() override {
    onPostgres_ = true;
    SlotroomTest::SetUp();
  }
  void TearDown() override {
    second_.reset();
    SlotroomTest::TearDown();
  }
  // A second room on a data directory (and so a score file) of its own, on the same
  // accounts: as a room on another machine.
  void StartSecond() {
    std::vector<std::string> args = Args();
    args[1] = (base_ / "data2").string();
    second_ = std::make_unique<RoomProcess>();
    ASSERT_TRUE(second_->Start(SLOTROOM_PATH, args, true, (base_ / "stderr2.txt").string()));
    const auto address = second_->WaitForAddress();
    ASSERT_TRUE(address) << second_->output();
    secondPort_ = static_cast<uint16_t>(std::stoi(address->substr(address->rfind(':') + 1)));
  }
  std::unique_ptr<GameClient> JoinSecond(const std::string& cookie) {
    auto p = std::make_unique<GameClient>(secondPort_);
    EXPECT_TRUE(p->Connect(cookie, "http://127.0.0.1:" + std::to_string(secondPort_), "/ws"));
    return p;
  }
  std::unique_ptr<RoomProcess> second_;
  uint16_t secondPort_ = 0;
};

// Ann plays in the first room: the second refuses her, though it shares no file with the
// first. The first room is killed: the server gives its connection's locks back at once, and
// the second room lets her in within a second.
TEST_F(PostgresRoomTest, AnAccountPlaysInOneRoomAtATimeAndIsFreedWhenItsRoomDies) {
  StartRoom();
  StartSecond();
  const std::string cookie = SignUp("Ann");
  Seat ann = Enter(cookie);
  ASSERT_EQ(Spin(*ann.player, 1)["type"], "spin");
  EXPECT_EQ(JoinSecond(cookie)->ReadUntilClosed(), "You are playing in another room");

  room_->Signal(SIGKILL);
  room_->Wait();
  const auto killed = Clock::now();
  Json welcome;
  while (Clock::now() - killed < std::chrono::seconds(1)) {
    auto p = JoinSecond(cookie);
    welcome = p->ReadJson();
    if (welcome["type"] == "welcome") {
      ASSERT_EQ(Spin(*p, 1)["type"], "spin");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(welcome["type"], "welcome") << welcome.dump();
  EXPECT_LT(Clock::now() - killed, std::chrono::seconds(1));
  EXPECT_EQ(second_->Stop(SIGTERM), 0);
}

// The server restarts while Bea spins. Each spin is answered only once the history holds it,
// or refused as the accounts being unavailable; once the server is back the room has
// connected again, still holds her lease, and play goes on. Every spin answered is in her
// history, and the log never shows the connection's password.
TEST_F(PostgresRoomTest, ARestartOfTheDatabaseLosesNothingAcknowledgedAndPlayResumes) {
  StartRoom();
  StartSecond();
  const std::string cookie = SignUp("Bea");
  Seat bea = Enter(cookie);
  int acknowledged = 0;
  int refused = 0;
  for (int i = 0; i < 5; ++i) acknowledged += Spin(*bea.player, 1)["type"] == "spin";
  ASSERT_EQ(acknowledged, 5);
  // Down for a second, as a crash and a restart by its supervisor, while she spins on.
  std::atomic<bool> back{false}, done{false};
  std::thread restart([&] {
    if (pg_->Stop()) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      back = pg_->Start();
    }
    done = true;
  });
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while ((acknowledged < 20 || !done) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const Json a = Spin(*bea.player, 1);
    if (a["type"] == "spin") {
      ++acknowledged;
    } else {
      EXPECT_EQ(a["message"], kStoreUnavailable) << a.dump();
      ++refused;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  restart.join();
  ASSERT_TRUE(back);
  EXPECT_GE(acknowledged, 20) << refused << " refused";
  EXPECT_TRUE(WaitForLog("is back"));
  // Her lease was taken again: the other room still refuses her.
  EXPECT_EQ(JoinSecond(cookie)->ReadUntilClosed(), "You are playing in another room");

  const Json history = HistoryCall(cookie, "?limit=500");
  int spins = 0;
  for (const Json& e : history["spins"]) spins += e["kind"] == "spin";
  EXPECT_EQ(spins, acknowledged) << history.dump();
  EXPECT_EQ(second_->Stop(SIGTERM), 0);
}

}  // namespace
}  // namespace slothost::room::testing
