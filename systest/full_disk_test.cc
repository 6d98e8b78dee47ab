// The room on a full file system: the score directory, then the whole data directory, on a
// small tmpfs in a mount namespace of the test's own (which needs root; the test is skipped
// elsewhere). Players arrive, log in and spin while it fills and after space returns, and the
// console credits players in the room down to nothing, who then ask for a refill; every
// balance, spin, credit and refill a player or the console was shown is in the score file and
// the history afterwards, and after a restart, whatever could not be stored was refused with
// a clear text, and nothing refused is in the history.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "game/rules.h"
#include "systest/room_test_support.h"
#include "systest/score_check.h"

namespace slothost::systest {
namespace {

using Json = nlohmann::json;

// What one player was shown.
struct Player {
  std::string name;
  std::string cookie;
  int32_t id = 0;
  std::optional<int32_t> shown;  // the last balance shown: a start's or a spin's
  std::set<uint64_t> nonces;     // of the spins answered
  std::vector<int32_t> refills;  // the balances of the refills answered
  std::vector<int32_t> credits;  // the balances after the console's credits it answered
  int refusals = 0;              // starts, logins and spins refused with a clear text
};

// The texts a room gives for what it could not store.
const std::set<std::string> kClearRefusals = {
    "Your game could not be stored, try again later",
    "The spin could not be stored, try again later",
    "The spin could not be recorded, try again",
    "The session could not be stored, try again later",
    "The refill could not be recorded, try again",
    "The refill could not be stored, try again later",
    "The credits are unchanged: the score file could not be written",
};

// The console's answer to a credit: "Operator credit of NAME: A -> B credits (...)".
std::optional<int32_t> CreditedTo(const std::string& answer) {
  const size_t arrow = answer.find(" -> ");
  if (answer.rfind("Operator credit of ", 0) != 0 || arrow == std::string::npos) {
    return std::nullopt;
  }
  return std::atoi(answer.c_str() + arrow + 4);
}

class FullDiskTest : public RoomTest {
 protected:
  FullDiskTest() { trustClients_ = false; }

  // A refill whenever the balance is below the least bet.
  uint16_t Start(RoomHost* room) { return StartRoom(room, 0, {"--set", "REFILLHOURS=0"}); }

  // A tmpfs of `bytes` at `dir`, seen by this process and the rooms it starts only.
  bool MountSmall(const std::filesystem::path& dir, size_t bytes, std::string* why) {
    std::filesystem::create_directories(dir);
    if (unshare(CLONE_NEWNS) != 0) {
      *why = std::string("unshare: ") + std::strerror(errno);
      return false;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) != 0) {
      *why = std::string("mount: ") + std::strerror(errno);
      return false;
    }
    mounted_ = dir;
    return true;
  }
  void TearDown() override {
    if (!mounted_.empty()) umount2(mounted_.c_str(), MNT_DETACH);
    RoomTest::TearDown();
  }

  // Fills the file system of `dir` to the last byte.
  static void Fill(const std::filesystem::path& dir) {
    const int fd = open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, block.data(), 1) > 0) {
    }
    close(fd);
  }
  static void MakeRoom(const std::filesystem::path& dir) {
    std::filesystem::remove(dir / "filler");
  }

  void Trouble(const Player& p, const std::string& what) {
    troubles_.push_back(p.name + ": " + what);
  }
  void Refused(Player& p, const std::string& text) {
    if (kClearRefusals.count(text) != 0) {
      ++p.refusals;
    } else {
      Trouble(p, "refused with \"" + text + "\"");
    }
  }

  // Signs up, or logs in once signed up: a session answered is one the game accepts.
  net::awaitable<void> Enter(uint16_t port, Player& p) {
    const std::string body = Json{{"name", p.name}, {"password", "secret" + p.name}}.dump();
    const HttpAnswer answer =
        co_await PostJson(port, p.id == 0 ? "/api/signup" : "/api/login", body);
    if (answer.status == 200) {
      const Json j = Json::parse(answer.body, nullptr, false);
      p.id = j.value("id", 0);
      p.cookie = answer.cookie;
    } else if (answer.status == 503) {
      Refused(p, Json::parse(answer.body, nullptr, false).value("error", answer.body));
    } else if (p.id != 0 || answer.status == 0) {
      Trouble(p, "HTTP " + std::to_string(answer.status) + " " + answer.body);
    }
  }

  // The console (a command to the running room, through its control socket) takes the
  // balance of `p`, in the room, to 0; then `p` asks for a refill.
  net::awaitable<void> EmptyAndRefill(GameClient& socket, Player& p) {
    if (*p.shown > 0) {
      const room::testing::RunResult credit = room::testing::RunToEnd(
          SLOTROOM_PATH,
          {"--data", data_.string(), "credit", p.name, std::to_string(-int64_t{*p.shown})});
      std::string answer = credit.out + credit.err;
      while (!answer.empty() && answer.back() == '\n') answer.pop_back();
      if (const std::optional<int32_t> after = CreditedTo(answer); credit.status == 0 && after) {
        if (*after != 0) Trouble(p, "credited to " + std::to_string(*after));
        p.credits.push_back(*after);
        // The page hears of it before anything that follows.
        for (;;) {
          const std::optional<std::string> text = co_await socket.AsyncNextText();
          if (!text) co_return Trouble(p, "the room closed the game");
          const Json j = Json::parse(*text, nullptr, false);
          if (j.value("type", "") != "credited") continue;
          if (j.value("credits", -1) != *after) Trouble(p, "told of a credit: " + *text);
          break;
        }
        p.shown = *after;
      } else if (credit.status != 0) {
        Refused(p, answer);
      } else {
        Trouble(p, "credit answered " + answer);
      }
    }
    co_await socket.AsyncSendText(R"({"type":"refill"})");
    for (;;) {
      const std::optional<std::string> text = co_await socket.AsyncNextText();
      if (!text) co_return Trouble(p, "the room closed the game");
      const Json j = Json::parse(*text, nullptr, false);
      if (j.value("type", "") == "refill") {
        p.shown = j["credits"].get<int32_t>();
        p.refills.push_back(*p.shown);
        break;
      }
      if (j.value("type", "") == "error") {
        // A balance the credit could not empty is no refill's.
        if (*p.shown >= game::kMinBet &&
            j.value("message", "") == "A refill is only for a balance below the least bet") {
          break;
        }
        Refused(p, j.value("message", ""));
        break;
      }
    }
  }

  // Opens the game and spins `spins` times, then, if `refill`, is emptied by the console and
  // asks for a refill; what is refused is counted, what is shown kept.
  net::awaitable<void> Play(uint16_t port, Player& p, int spins, bool refill) {
    if (p.cookie.empty()) co_return;
    GameClient socket(co_await net::this_coro::executor, port);
    if (!co_await socket.AsyncOpen(p.cookie)) co_return Trouble(p, "no game connection");
    std::optional<int32_t> start;
    for (;;) {
      const std::optional<std::string> text = co_await socket.AsyncNextText();
      if (!text) break;
      const Json j = Json::parse(*text, nullptr, false);
      if (j.value("type", "") == "closing") {
        Refused(p, j.value("reason", ""));
        co_return;
      }
      if (j.value("type", "") == "welcome") break;
    }
    const std::optional<Bytes> score = co_await socket.AsyncNextOf(ReplyKind::ReplyPlayerScore);
    PlayerScore decoded;
    if (!score || !DecodePlayerScore(*score, &decoded)) co_return Trouble(p, "no balance");
    if (p.shown && decoded.credits != *p.shown) {
      Trouble(p, "started with " + std::to_string(decoded.credits) + " after being shown " +
                     std::to_string(*p.shown));
    }
    p.shown = decoded.credits;
    constexpr int32_t kBet = 3;
    const std::string spin = R"({"type":"spin","bet":3})";
    // A balance emptied by the console, whose refill was refused, spins no more.
    for (int i = 0; i < spins && *p.shown >= kBet; ++i) {
      co_await socket.AsyncSendText(spin);
      std::optional<Json> answer;
      while (!answer) {
        const std::optional<std::string> text = co_await socket.AsyncNextText();
        if (!text) co_return Trouble(p, "the room closed the game");
        Json j = Json::parse(*text, nullptr, false);
        if (j.value("type", "") == "spin" || j.value("type", "") == "error") answer = j;
      }
      if ((*answer)["type"] == "spin") {
        p.shown = (*answer)["credits"].get<int32_t>();
        p.nonces.insert((*answer)["nonce"].get<uint64_t>());
      } else {
        Refused(p, answer->value("message", ""));
      }
    }
    if (refill) co_await EmptyAndRefill(socket, p);
    co_await socket.AsyncClose();
  }

  // Every player enters and plays, one after the other.
  net::awaitable<void> Round(uint16_t port, std::vector<Player>* players, int spins,
                            bool refill) {
    for (Player& p : *players) {
      co_await Enter(port, p);
      co_await Play(port, p, spins, refill);
    }
  }
  void RunRound(uint16_t port, std::vector<Player>* players, int spins, bool refill = false) {
    ioc_.restart();
    Spawn(Round(port, players, spins, refill));
    RunPlayers();
    StopPlayers();
  }

  // What the history holds, by account: the nonces of its spins, and the balances after its
  // refills and after its credits, in order.
  struct Written {
    std::set<uint64_t> nonces;
    std::vector<int32_t> refills;
    std::vector<int32_t> credits;
  };
  std::map<int32_t, Written> History() {
    std::map<int32_t, Written> written;
    sqlite3* db = nullptr;
    sqlite3_open_v2((data_ / "accounts.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT account, kind, nonce, credits FROM history ORDER BY id", -1,
                           &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        Written& w = written[sqlite3_column_int(st, 0)];
        const int32_t credits = sqlite3_column_int(st, 3);
        switch (sqlite3_column_int(st, 1)) {
          case 0:
            w.nonces.insert(static_cast<uint64_t>(sqlite3_column_int64(st, 2)));
            break;
          case 1:
            w.refills.push_back(credits);
            break;
          case 2:
            w.credits.push_back(credits);
            break;
        }
      }
    } else {
      ADD_FAILURE() << "cannot read the history: " << sqlite3_errmsg(db);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return written;
  }

  // The score file and the history hold what every player was shown, and a room started
  // again gives each that balance.
  void CheckEverythingShownIsStored(std::vector<Player>* players) {
    const ScoreCheck check = CheckScoreFile(ScorePath().string());
    EXPECT_TRUE(check.sound) << check.report;
    std::map<int32_t, int32_t> stored;
    for (const auto& entry : ReadScoreRecords(ScorePath())) {
      stored.emplace(entry.record.id, entry.record.credits);
    }
    std::map<int32_t, Written> history = History();
    for (const Player& p : *players) {
      if (!p.shown) continue;
      EXPECT_EQ(stored.count(p.id) ? stored[p.id] : -1, *p.shown) << p.name;
      for (const uint64_t nonce : p.nonces) {
        EXPECT_EQ(history[p.id].nonces.count(nonce), 1u) << p.name << " spin " << nonce;
      }
      // Every refill and credit answered, and none refused.
      EXPECT_EQ(history[p.id].refills, p.refills) << p.name;
      EXPECT_EQ(history[p.id].credits, p.credits) << p.name;
    }
    RoomHost room;
    const uint16_t port = Start(&room);
    ASSERT_NE(port, 0);
    RunRound(port, players, 0);
    EXPECT_EQ(room.Stop(SIGTERM), 0) << StandardError();
  }

  std::filesystem::path mounted_;
  std::vector<std::string> troubles_;
};

std::vector<Player> Players(const std::string& prefix, int n) {
  std::vector<Player> players(n);
  for (int i = 0; i < n; ++i) players[i].name = prefix + std::to_string(i);
  return players;
}

int Refusals(const std::vector<Player>& players) {
  int n = 0;
  for (const Player& p : players) n += p.refusals;
  return n;
}

// The refills and the console's credits the players were answered.
size_t Refills(const std::vector<Player>& players) {
  size_t n = 0;
  for (const Player& p : players) n += p.refills.size();
  return n;
}
size_t Credits(const std::vector<Player>& players) {
  size_t n = 0;
  for (const Player& p : players) n += p.credits.size();
  return n;
}

// The score directory fills while players play: those whose record cannot be appended are
// refused their game, the others play on; once space returns everyone plays.
TEST_F(FullDiskTest, AFullScoreDirectoryStoresWhatItShowsAndRefusesTheRest) {
  std::string why;
  if (!MountSmall(data_ / "screens", 64 * 1024, &why)) GTEST_SKIP() << why;
  RoomHost room;
  const uint16_t port = Start(&room);
  ASSERT_NE(port, 0);
  std::vector<Player> early = Players("early", 5);
  RunRound(port, &early, 5);
  Fill(data_ / "screens");
  // More new players than the score file's last block holds.
  std::vector<Player> late = Players("late", 120);
  RunRound(port, &late, 3);
  RunRound(port, &early, 5, /*refill=*/true);
  EXPECT_GT(Refusals(late), 0) << "the score directory never refused a start";
  const size_t refills = Refills(early);
  const size_t credits = Credits(early);
  std::printf("full score directory: %d refusals of %zu new players, %d of the others; "
              "%zu credits and %zu refills answered\n",
              Refusals(late), late.size(), Refusals(early), credits, refills);
  MakeRoom(data_ / "screens");
  RunRound(port, &late, 3);
  RunRound(port, &early, 3, /*refill=*/true);
  EXPECT_GT(Refills(early), refills);
  EXPECT_GT(Credits(early), credits);
  EXPECT_EQ(room.Stop(SIGTERM), 0) << StandardError();
  for (const std::string& t : troubles_) ADD_FAILURE() << t;
  std::vector<Player> everyone = early;
  everyone.insert(everyone.end(), late.begin(), late.end());
  for (const Player& p : everyone) EXPECT_TRUE(p.shown) << p.name << " never played";
  CheckEverythingShownIsStored(&everyone);
  for (const std::string& t : troubles_) ADD_FAILURE() << t;
}

// The whole data directory fills: sign-ups, logins and spins that cannot be stored are
// refused, none answered without being stored, and the room takes them again once space
// returns, without a restart.
TEST_F(FullDiskTest, AFullDataDirectoryStoresWhatItShowsAndRecoversWithoutARestart) {
  std::string why;
  if (!MountSmall(data_, 8 << 20, &why)) GTEST_SKIP() << why;
  RoomHost room;
  const uint16_t port = Start(&room);
  ASSERT_NE(port, 0);
  std::vector<Player> early = Players("early", 10);
  RunRound(port, &early, 5);
  Fill(data_);
  std::vector<Player> late = Players("late", 10);
  RunRound(port, &late, 3);
  RunRound(port, &early, 20, /*refill=*/true);
  EXPECT_GT(Refusals(early) + Refusals(late), 0) << "the full disk never refused anything";
  const size_t refills = Refills(early);
  const size_t credits = Credits(early);
  std::printf("full data directory: %d refusals of new players, %d of the others; "
              "%zu credits and %zu refills answered\n",
              Refusals(late), Refusals(early), credits, refills);
  MakeRoom(data_);
  RunRound(port, &late, 3);
  // The history's write is tried again a second after it failed, new refills refused until
  // then: the players ask again, as long as 10 s, and once more after theirs came.
  for (int tries = 0; tries < 50 && Refills(early) == refills; ++tries) {
    if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    RunRound(port, &early, 0, /*refill=*/true);
  }
  RunRound(port, &early, 3, /*refill=*/true);
  // Space back, the room credits and refills again without a restart.
  EXPECT_GT(Refills(early), refills);
  EXPECT_GT(Credits(early), credits);
  for (const Player& p : early) EXPECT_FALSE(p.cookie.empty()) << p.name;
  EXPECT_EQ(room.Stop(SIGTERM), 0) << StandardError();
  for (const std::string& t : troubles_) ADD_FAILURE() << t;
  std::vector<Player> everyone = early;
  everyone.insert(everyone.end(), late.begin(), late.end());
  for (const Player& p : everyone) EXPECT_TRUE(p.shown) << p.name << " never played";
  CheckEverythingShownIsStored(&everyone);
}

}  // namespace
}  // namespace slothost::systest
