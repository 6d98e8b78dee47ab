// The room host killed with SIGKILL at random moments while 50 players save their credits
// and feed the jackpot. A player that sends CmdSaveCredits and then CmdJackpot knows from the
// ReplyJackpot that the save before it was written. After every kill the score file passes
// the checker (a torn tail allowed: the next append repairs it) and holds, for every player,
// a balance no older than the last acknowledged save and no newer than the last one sent;
// after every restart each player is given back such a balance.
//
// SLOTHOST_CRASH_KILLS sets the number of kills (20 unless set).
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "systest/room_test_support.h"
#include "systest/score_check.h"

namespace slothost::systest {
namespace {

constexpr int kPlayers = 50;
constexpr int kDefaultKills = 20;
// A player whose room is down looks again after this pause.
constexpr auto kRetryPause = std::chrono::milliseconds(5);

int Kills() {
  const char* text = std::getenv("SLOTHOST_CRASH_KILLS");
  const int kills = text != nullptr ? std::atoi(text) : 0;
  return kills > 0 ? kills : kDefaultKills;
}

// What one player has sent and has had acknowledged; guarded by the test's mutex.
struct Ledger {
  int32_t id = 0;       // the account, once signed up
  int32_t sent = 0;     // the last balance sent
  int32_t acked = 0;    // the last balance acknowledged; 0 before the first
  std::string trouble;  // what went wrong, for the failure message
};

class CrashTest : public RoomTest {
 protected:
  // One player: signs up once, then plays whenever the room is up until the test ends.
  net::awaitable<void> Play(int index) {
    const std::string name = "crash" + std::to_string(index);
    const std::string password = "password" + std::to_string(index);
    std::string cookie;
    int32_t next = 1000 * (index + 1);
    net::steady_timer pause(co_await net::this_coro::executor);
    while (!done_) {
      const uint16_t port = port_.load();
      if (port == 0) {
        pause.expires_after(kRetryPause);
        co_await pause.async_wait(net::use_awaitable);
        continue;
      }
      if (cookie.empty()) {
        // A kill may come between the sign-up and its answer: then the name is taken and
        // the player logs in instead.
        std::string why;
        std::optional<Account> account = co_await Enter(port, name, password, false, &why);
        if (!account) account = co_await Enter(port, name, password, true, &why);
        if (!account) continue;
        cookie = account->cookie;
        std::lock_guard lock(mu_);
        ledgers_[index].id = account->id;
      }
      GameSocket socket(co_await net::this_coro::executor);
      if (!co_await socket.Open(port, cookie)) continue;
      const std::optional<Bytes> welcome = co_await socket.NextOf(ReplyKind::ReplyPlayerScore);
      PlayerScore score;
      if (!welcome || !DecodePlayerScore(*welcome, &score)) continue;
      {
        std::lock_guard lock(mu_);
        Ledger& l = ledgers_[index];
        if (l.acked != 0 && (score.credits < l.acked || score.credits > l.sent)) {
          l.trouble += "given " + std::to_string(score.credits) + " after acknowledged " +
                       std::to_string(l.acked) + ", sent " + std::to_string(l.sent) + "; ";
        }
      }
      while (!done_) {
        ++next;
        {
          std::lock_guard lock(mu_);
          ledgers_[index].sent = next;
        }
        if (!co_await socket.Send(EncodeCommand(SaveCreditsCommand{next}))) break;
        if (!co_await socket.Send(EncodeCommand(JackpotCommand{1}))) break;
        if (!co_await socket.NextOf(ReplyKind::ReplyJackpot)) break;
        {
          std::lock_guard lock(mu_);
          ledgers_[index].acked = next;
          ++acks_;
        }
        acked_.notify_all();
      }
      co_await socket.Close();
    }
    ++finished_;
  }

  // The score file after a kill: sound, and every player's balance between the last one
  // acknowledged and the last one sent.
  void CheckAfterKill(int kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    const ScoreCheck check = CheckScoreFile(ScorePath().string(), TornTail::kAccepted);
    ASSERT_TRUE(check.sound) << check.report;
    std::map<int32_t, int32_t> stored;
    for (const StoredRecord& r : ReadScoreRecords(ScorePath())) stored.emplace(r.id, r.credits);
    std::lock_guard lock(mu_);
    for (const Ledger& l : ledgers_) {
      if (l.acked == 0) continue;
      const auto it = stored.find(l.id);
      ASSERT_NE(it, stored.end()) << "player " << l.id << " is missing";
      EXPECT_GE(it->second, l.acked) << "player " << l.id << " lost an acknowledged save";
      EXPECT_LE(it->second, l.sent) << "player " << l.id;
      ++recordsChecked_;
    }
  }

  std::mutex mu_;
  std::vector<Ledger> ledgers_ = std::vector<Ledger>(kPlayers);
  std::atomic<uint16_t> port_{0};  // 0 while the room is down
  std::atomic<bool> done_{false};
  long acks_ = 0;  // acknowledgements so far, guarded by mu_
  std::condition_variable acked_;
  std::atomic<int> finished_{0};
  long recordsChecked_ = 0;

  // Waits until every player has had a save acknowledged.
  bool AwaitEveryPlayer() {
    std::unique_lock lock(mu_);
    return acked_.wait_for(lock, std::chrono::seconds(60), [&] {
      return std::all_of(ledgers_.begin(), ledgers_.end(),
                         [](const Ledger& l) { return l.acked != 0; });
    });
  }

  // Runs slotroom with `args` to its end, its standard output in `out`; the exit status.
  int RunSlotroom(std::vector<std::string> args, std::string* out) {
    const std::string outPath = (base_ / "command.out").string();
    args.insert(args.begin(), SLOTROOM_PATH);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, (base_ / "stderr.txt").c_str(),
                                     O_WRONLY | O_APPEND | O_CREAT, 0600);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(outPath);
    *out = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Waits until `more` further saves have been acknowledged. The limit only keeps a room
  // that stopped answering from hanging the test.
  bool AwaitAcks(long more) {
    std::unique_lock lock(mu_);
    const long target = acks_ + more;
    return acked_.wait_for(lock, std::chrono::seconds(60), [&] { return acks_ >= target; });
  }
};

TEST_F(CrashTest, AcknowledgedSavesSurviveSigkill) {
  RoomHost room;
  uint16_t port = StartRoom(&room);
  ASSERT_NE(port, 0);
  port_ = port;
  for (int i = 0; i < kPlayers; ++i) Spawn(Play(i));
  RunPlayers();

  std::mt19937 random(20261222);
  const int kills = Kills();
  for (int kill = 1; kill <= kills; ++kill) {
    // A random point in the stream of saves: after some acknowledgements, and a little more.
    ASSERT_TRUE(AwaitAcks(std::uniform_int_distribution<long>(1, 150)(random)))
        << "the players made no progress\n"
        << StandardError();
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, 2000)(random)));
    port_ = 0;
    ASSERT_EQ(room.Stop(SIGKILL), -SIGKILL) << StandardError();
    CheckAfterKill(kill);
    if (HasFatalFailure()) return;
    // Any free port: the last one may have gone to another program's connection meanwhile.
    port = StartRoom(&room);
    ASSERT_NE(port, 0);
    port_ = port;
  }
  // Some more saves after the last restart, then an orderly end.
  EXPECT_TRUE(AwaitAcks(kPlayers));
  done_ = true;
  EXPECT_EQ(room.Stop(SIGTERM), 0) << StandardError();
  StopPlayers();
  const ScoreCheck check = CheckScoreFile(ScorePath().string());
  EXPECT_TRUE(check.sound) << check.report;
  for (const Ledger& l : ledgers_) EXPECT_EQ(l.trouble, "") << "player " << l.id;
  std::printf("%d kills survived, %ld saves acknowledged, %ld records checked\n", kills, acks_,
              recordsChecked_);
}

// A backup taken by a second process while the players save holds every balance
// acknowledged before it began, and restores into a new directory as a sound score file and
// a database with every account.
TEST_F(CrashTest, ABackupWhilePlayersSaveRestoresEveryAcknowledgedBalance) {
  RoomHost room;
  port_ = StartRoom(&room);
  ASSERT_NE(port_.load(), 0);
  for (int i = 0; i < kPlayers; ++i) Spawn(Play(i));
  RunPlayers();
  ASSERT_TRUE(AwaitEveryPlayer()) << StandardError();

  std::vector<Ledger> before;
  {
    std::lock_guard lock(mu_);
    before = ledgers_;
  }
  std::string out;
  const auto backup = base_ / "backup";
  EXPECT_EQ(RunSlotroom({"--data", data_.string(), "backup", backup.string()}, &out), 0)
      << StandardError();
  EXPECT_TRUE(AwaitAcks(kPlayers)) << "the players stopped during the backup";
  done_ = true;
  EXPECT_EQ(room.Stop(SIGTERM), 0) << StandardError();
  StopPlayers();

  const auto restored = base_ / "restored";
  ASSERT_EQ(RunSlotroom({"--data", restored.string(), "restore", backup.string()}, &out), 0)
      << StandardError();
  const auto score = restored / "screens" / "SLOTS.DAT";
  const ScoreCheck check = CheckScoreFile(score.string());
  EXPECT_TRUE(check.sound) << check.report;
  std::map<int32_t, int32_t> stored;
  for (const StoredRecord& r : ReadScoreRecords(score)) stored.emplace(r.id, r.credits);
  for (const Ledger& l : before) {
    const auto it = stored.find(l.id);
    ASSERT_NE(it, stored.end()) << "player " << l.id << " is missing";
    EXPECT_GE(it->second, l.acked) << "player " << l.id << " lost an acknowledged save";
  }
  ASSERT_EQ(RunSlotroom({"--data", restored.string(), "accounts"}, &out), 0) << StandardError();
  EXPECT_NE(out.find("\n" + std::to_string(kPlayers) + " accounts\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace slothost::systest
