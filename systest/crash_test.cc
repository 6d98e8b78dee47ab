// The room host killed with SIGKILL at random moments while 50 players spin through the
// room's `spin` frame. The room answers a spin only once the module has saved its balance,
// so a balance a player was shown is never lost: after every kill the score file passes the
// checker (a torn tail allowed: the next append repairs it) and holds, for every player, the
// credits of the last answer it was shown, or those of the spin it was still waiting for
// (a room killed before that spin's save loses nothing but the spin); after every restart
// each player is given back that same balance. The room answers a spin only once the
// history holds it too: after every kill the accounts database holds an entry for every spin
// answered, by its account and nonce.
//
// SLOTHOST_CRASH_KILLS sets the number of kills (20 unless set).
#include <signal.h>
#include <fcntl.h>
#include <sqlite3.h>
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
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "game/rules.h"
#include "scorestore/score_file.h"
#include "systest/room_test_support.h"
#include "systest/score_check.h"

namespace slothost::systest {
namespace {

using Json = nlohmann::json;

constexpr int kPlayers = 50;
constexpr int kDefaultKills = 20;
// A player whose room is down looks again after this pause.
constexpr auto kRetryPause = std::chrono::milliseconds(5);

int Kills() {
  const char* text = std::getenv("SLOTHOST_CRASH_KILLS");
  const int kills = text != nullptr ? std::atoi(text) : 0;
  return kills > 0 ? kills : kDefaultKills;
}

// True when a spin of `bet` can win `win` by the rules: nothing, a row of the paytable, or
// the progressive jackpot, which never stands below the value it restarts at.
bool PossibleWin(int32_t bet, int64_t win) {
  if (win == 0 || win >= kInitialJackpot) return true;
  return std::any_of(game::Paytable().begin(), game::Paytable().end(), [&](const auto& row) {
    return !row.jackpot && win == int64_t{bet} * row.pays;
  });
}

// What one player has been shown; guarded by the test's mutex.
struct Ledger {
  int32_t id = 0;              // the account, once signed up
  std::vector<int32_t> shown;  // every balance shown, in order: a start's, then the spins'
  int32_t pendingBet = 0;      // the bet of a spin sent and not yet answered; 0: none
  long answered = 0;           // spin answers received
  std::vector<uint64_t> nonces;  // of every spin answered
  std::string trouble;         // what went wrong, for the failure message

  // True when `credits` may be the stored balance: one of the balances shown from the
  // `from`th on, or one that the spin still awaiting its answer may have left.
  bool Holds(int32_t credits, size_t from) const {
    if (std::find(shown.begin() + static_cast<std::ptrdiff_t>(std::min(from, shown.size())),
                  shown.end(), credits) != shown.end()) {
      return true;
    }
    return pendingBet != 0 && !shown.empty() &&
           PossibleWin(pendingBet, int64_t{credits} - shown.back() + pendingBet);
  }
  // As above, from the last balance shown on.
  bool Holds(int32_t credits) const { return Holds(credits, shown.empty() ? 0 : shown.size() - 1); }
};

// The `spin` frame of a bet. (Built outside the coroutine: GCC cannot keep the array of a
// braced list alive across a co_await.)
std::string SpinFrame(int32_t bet) {
  return Json{{"type", "spin"}, {"bet", bet}}.dump();
}

// What is wrong with a spin answer for `bet` after a balance of `before`; empty when nothing.
std::string CheckAnswer(const Json& a, int32_t bet, int32_t before) {
  if (a.value("type", "") != "spin" || !a.contains("credits") || !a.contains("stops")) {
    return "answered " + a.dump() + "; ";
  }
  game::Stops stops{};
  for (int r = 0; r < game::kReels; ++r) stops[r] = a["stops"][r].get<int>();
  const game::Evaluation e = game::Evaluate(game::LineAt(stops), bet);
  const int64_t win = a["win"].get<int64_t>();
  if (a["bet"] != bet || a["jackpotWon"] != e.jackpot || (!e.jackpot && win != e.pays) ||
      a["credits"].get<int64_t>() != int64_t{before} - bet + win) {
    return "after " + std::to_string(before) + " answered " + a.dump() + "; ";
  }
  return "";
}

class CrashTest : public RoomTest {
 protected:
  // The players spin as the browser does: the room decides and saves.
  CrashTest() { trustClients_ = false; }

  // One player: signs up once, then plays whenever the room is up until the test ends.
  net::awaitable<void> Play(int index) {
    const std::string name = "crash" + std::to_string(index);
    const std::string password = "password" + std::to_string(index);
    std::string cookie;
    long spins = 0;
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
      GameClient socket(co_await net::this_coro::executor, port);
      if (!co_await socket.AsyncOpen(cookie)) continue;
      const std::optional<Bytes> welcome = co_await socket.AsyncNextOf(ReplyKind::ReplyPlayerScore);
      PlayerScore score;
      if (!welcome || !DecodePlayerScore(*welcome, &score)) continue;
      int32_t credits = score.credits;
      {
        std::lock_guard lock(mu_);
        Ledger& l = ledgers_[index];
        if (!l.shown.empty() && !l.Holds(credits)) {
          l.trouble += "given " + std::to_string(credits) + " after being shown " +
                       std::to_string(l.shown.back()) + "; ";
        }
        l.pendingBet = 0;
        l.shown.push_back(credits);
      }
      while (!done_ && credits >= game::kMinBet) {
        const int32_t bet = std::min<int32_t>(credits, game::kMinBet + spins++ % game::kMaxBet);
        {
          std::lock_guard lock(mu_);
          ledgers_[index].pendingBet = bet;
        }
        const std::string spin = SpinFrame(bet);
        if (!co_await socket.AsyncSendText(spin)) break;
        std::optional<Json> answer;
        for (;;) {
          const std::optional<std::string> text = co_await socket.AsyncNextText();
          if (!text) break;
          Json j = Json::parse(*text, nullptr, false);
          if (j.is_object() && (j["type"] == "spin" || j["type"] == "error")) {
            answer = std::move(j);
            break;
          }
        }
        if (!answer) break;  // the room is gone: the spin stays pending
        {
          std::lock_guard lock(mu_);
          Ledger& l = ledgers_[index];
          const std::string wrong = CheckAnswer(*answer, bet, credits);
          l.trouble += wrong;
          l.pendingBet = 0;
          if (!wrong.empty()) break;
          credits = (*answer)["credits"].get<int32_t>();
          l.shown.push_back(credits);
          l.nonces.push_back((*answer)["nonce"].get<uint64_t>());
          ++l.answered;
          ++acks_;
        }
        acked_.notify_all();
      }
      co_await socket.AsyncClose();
    }
    ++finished_;
  }

  // The score file after a kill: sound, and every player's balance the last one shown, or
  // what the spin still waited for left.
  void CheckAfterKill(int kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    const ScoreCheck check = CheckScoreFile(ScorePath().string(), TornTail::kAccepted);
    ASSERT_TRUE(check.sound) << check.report;
    std::map<int32_t, int32_t> stored;
    for (const auto& [offset, r] : ReadScoreRecords(ScorePath())) stored.emplace(r.id, r.credits);
    std::lock_guard lock(mu_);
    for (const Ledger& l : ledgers_) {
      if (l.shown.empty()) continue;
      const auto it = stored.find(l.id);
      if (it == stored.end()) {
        // A balance nobody saved yet is the start's, which the next start gives again.
        EXPECT_EQ(l.answered, 0) << "player " << l.id << " is missing";
        continue;
      }
      EXPECT_TRUE(l.Holds(it->second))
          << "player " << l.id << " has " << it->second << " after being shown " << l.shown.back()
          << (l.pendingBet != 0 ? " and betting " : "")
          << (l.pendingBet != 0 ? std::to_string(l.pendingBet) : "");
      ++recordsChecked_;
    }
    // Every spin answered is in the history, read as the next room would find it.
    std::map<int32_t, std::set<uint64_t>> recorded = HistoryNonces();
    for (const Ledger& l : ledgers_) {
      const std::set<uint64_t>& have = recorded[l.id];
      long missing = 0;
      for (const uint64_t nonce : l.nonces) missing += have.count(nonce) == 0 ? 1 : 0;
      EXPECT_EQ(missing, 0) << "player " << l.id << ": " << missing << " of " << l.nonces.size()
                            << " spins answered are not in the history";
      historyChecked_ += static_cast<long>(l.nonces.size());
    }
  }

  // The nonces of the spins in the history of the data directory's accounts, by account.
  std::map<int32_t, std::set<uint64_t>> HistoryNonces() {
    std::map<int32_t, std::set<uint64_t>> nonces;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((data_ / "accounts.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
      ADD_FAILURE() << "cannot open the accounts: " << sqlite3_errmsg(db);
      sqlite3_close(db);
      return nonces;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT account, nonce FROM history WHERE nonce IS NOT NULL", -1,
                           &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        nonces[sqlite3_column_int(st, 0)].insert(
            static_cast<uint64_t>(sqlite3_column_int64(st, 1)));
      }
    } else {
      ADD_FAILURE() << "cannot read the history: " << sqlite3_errmsg(db);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return nonces;
  }

  std::mutex mu_;
  std::vector<Ledger> ledgers_ = std::vector<Ledger>(kPlayers);
  std::atomic<uint16_t> port_{0};  // 0 while the room is down
  std::atomic<bool> done_{false};
  long acks_ = 0;  // spin answers so far, guarded by mu_
  std::condition_variable acked_;
  std::atomic<int> finished_{0};
  long recordsChecked_ = 0;
  long historyChecked_ = 0;

  // Waits until every player has had a spin answered.
  bool AwaitEveryPlayer() {
    std::unique_lock lock(mu_);
    return acked_.wait_for(lock, std::chrono::seconds(60), [&] {
      return std::all_of(ledgers_.begin(), ledgers_.end(),
                         [](const Ledger& l) { return l.answered != 0; });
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

  // Waits until `more` further spins have been answered. The limit only keeps a room
  // that stopped answering from hanging the test.
  bool AwaitAcks(long more) {
    std::unique_lock lock(mu_);
    const long target = acks_ + more;
    return acked_.wait_for(lock, std::chrono::seconds(60), [&] { return acks_ >= target; });
  }
};

TEST_F(CrashTest, AShownBalanceSurvivesSigkill) {
  RoomHost room;
  uint16_t port = StartRoom(&room);
  ASSERT_NE(port, 0);
  port_ = port;
  for (int i = 0; i < kPlayers; ++i) Spawn(Play(i));
  RunPlayers();

  std::mt19937 random(20261222);
  const int kills = Kills();
  for (int kill = 1; kill <= kills; ++kill) {
    // A random point in the stream of spins: after some answers, and a little more.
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
  // Some more spins after the last restart, then an orderly end.
  EXPECT_TRUE(AwaitAcks(kPlayers));
  done_ = true;
  EXPECT_EQ(room.Stop(SIGTERM), 0) << StandardError();
  StopPlayers();
  const ScoreCheck check = CheckScoreFile(ScorePath().string());
  EXPECT_TRUE(check.sound) << check.report;
  for (const Ledger& l : ledgers_) EXPECT_EQ(l.trouble, "") << "player " << l.id;
  std::printf("%d kills survived, %ld spins answered, %ld records and %ld history entries "
              "checked\n",
              kills, acks_, recordsChecked_, historyChecked_);
}

// A backup taken by a second process while the players spin holds for every player the
// balance shown when it began or one shown later, and restores into a new directory as a
// sound score file and a database with every account.
TEST_F(CrashTest, ABackupWhilePlayersSpinRestoresAShownBalance) {
  RoomHost room;
  port_ = StartRoom(&room);
  ASSERT_NE(port_.load(), 0);
  for (int i = 0; i < kPlayers; ++i) Spawn(Play(i));
  RunPlayers();
  ASSERT_TRUE(AwaitEveryPlayer()) << StandardError();

  std::vector<size_t> shownBefore;  // per player, the index of the balance shown last
  {
    std::lock_guard lock(mu_);
    for (const Ledger& l : ledgers_) shownBefore.push_back(l.shown.size() - 1);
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
  for (const auto& [offset, r] : ReadScoreRecords(score)) stored.emplace(r.id, r.credits);
  for (int i = 0; i < kPlayers; ++i) {
    const Ledger& l = ledgers_[i];
    const auto it = stored.find(l.id);
    ASSERT_NE(it, stored.end()) << "player " << l.id << " is missing";
    EXPECT_TRUE(l.Holds(it->second, shownBefore[i]))
        << "player " << l.id << " has " << it->second << ", shown before the backup "
        << l.shown[shownBefore[i]];
  }
  ASSERT_EQ(RunSlotroom({"--data", restored.string(), "accounts"}, &out), 0) << StandardError();
  EXPECT_NE(out.find("\n" + std::to_string(kPlayers) + " accounts\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace slothost::systest
