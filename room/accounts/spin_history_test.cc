#include "room/accounts/spin_history.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "room/accounts/history_json.h"
#include "room/accounts/testing/test_store.h"

namespace slothost::room {
namespace {

constexpr int64_t kDayMs = 24LL * 3600 * 1000;
constexpr int64_t kNow = 1'700'000'000'000;  // 2023-11-14T22:13:20Z

HistoryEntry SpinOf(int32_t account, int32_t bet, int64_t win, int32_t credits, uint64_t nonce,
                    int64_t timeMs = 0) {
  HistoryEntry e;
  e.timeMs = timeMs;
  e.accountId = account;
  e.bet = bet;
  e.stops = {static_cast<int>(nonce % 64), 7, 63};
  e.win = win;
  e.credits = credits;
  e.nonce = nonce;
  return e;
}

// The history on a store of each kind.
class SpinHistoryFixture : public ::testing::Test {
 protected:
  void Start(testing::Store store) {
    char pattern[] = "/tmp/slotroom-historyXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::string why;
    if (!store_.Make(store, dir_, &why)) GTEST_SKIP() << why;
    std::string error;
    accounts_ = store_.Open(&error);
    ASSERT_TRUE(accounts_) << error;
    // The account of the cases' entries (a store that keeps its keys wants it).
    Account ann;
    ASSERT_EQ(accounts_->Add("Ann", "h", &ann), Accounts::AddResult::kAdded);
    ASSERT_EQ(ann.id, 1);
    ASSERT_TRUE(log_.Open(dir_ / "slotroom.log"));
    log_.SetQuiet(true);
  }
  void TearDown() override {
    history_.reset();
    accounts_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // With `ownThread`, the groups are committed on the writing thread through a second
  // connection.
  SpinHistory& Make(SpinHistory::Options options = {}, bool ownThread = false) {
    std::unique_ptr<Accounts> appender;
    if (ownThread) {
      std::string error;
      appender = accounts_->OpenAppender(&error);
      EXPECT_TRUE(appender) << error;
    }
    history_ = std::make_unique<SpinHistory>(ioc_, *accounts_, log_, options,
                                             [this] { return now_; }, std::move(appender));
    return *history_;
  }
  // Runs the room's loop until `done`, at most 5 s.
  template <typename Done>
  void RunUntil(Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < end) {
      ioc_.restart();
      ioc_.run_for(std::chrono::milliseconds(5));
    }
  }

  // Statements of a second connection, as another process would run them.
  void Outside(const char* sql) {
    if (Postgres()) {
      PGconn* c = PQconnectdb(store_.setting().c_str());
      PGresult* r = PQexec(c, sql);
      EXPECT_TRUE(PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK)
          << PQerrorMessage(c);
      PQclear(r);
      PQfinish(c);
      return;
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "accounts.db").c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << message;
    sqlite3_free(message);
    sqlite3_close(db);
  }
  // The number a query of another connection answers (its first row's first column).
  std::optional<int64_t> OutsideNumber(const char* sql) {
    std::optional<int64_t> number;
    if (Postgres()) {
      PGconn* c = PQconnectdb(store_.setting().c_str());
      PGresult* r = PQexec(c, sql);
      if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0) {
        number = std::strtoll(PQgetvalue(r, 0, 0), nullptr, 10);
      }
      PQclear(r);
      PQfinish(c);
      return number;
    }
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_open((dir_ / "accounts.db").c_str(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      number = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return number;
  }
  bool Postgres() const { return store_.store() == testing::Store::kPostgres; }
  // Every insert into the history fails, from another connection, until AllowWrites.
  void RefuseWrites() {
    Outside(Postgres()
                ? "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS"
                  " $$BEGIN RAISE EXCEPTION 'refused'; END$$;"
                  " CREATE TRIGGER refuse BEFORE INSERT ON history"
                  " FOR EACH STATEMENT EXECUTE FUNCTION refuse()"
                : "CREATE TRIGGER refuse BEFORE INSERT ON history"
                  " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  void AllowWrites() {
    Outside(Postgres()
                ? "DROP TRIGGER refuse ON history; DROP FUNCTION refuse()"
                : "DROP TRIGGER refuse");
  }
  int64_t Rows() { return static_cast<int64_t>(accounts_->History(1, 100000).size()); }

  std::string Log() {
    std::ifstream in(dir_ / "slotroom.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path dir_;
  testing::TestStore store_;
  std::unique_ptr<Accounts> accounts_;
  OperatorLog log_;
  boost::asio::io_context ioc_;
  int64_t now_ = kNow;
  std::unique_ptr<SpinHistory> history_;
};

// Every case runs against both stores, but for those of SQLite's locks.
class SpinHistoryTest : public SpinHistoryFixture,
                        public ::testing::WithParamInterface<testing::Store> {
 protected:
  void SetUp() override { Start(GetParam()); }
};
INSTANTIATE_TEST_SUITE_P(Stores, SpinHistoryTest, testing::kBothStores, testing::StoreName);

TEST_P(SpinHistoryTest, EntriesComeBackAsWrittenTheLatestFirst) {
  HistoryEntry jackpot = SpinOf(1, 10, 123456, 130000, 4, kNow + 4);
  jackpot.jackpotWon = true;
  HistoryEntry credit;
  credit.timeMs = kNow + 5;
  credit.accountId = 1;
  credit.kind = HistoryEntry::Kind::kCredit;
  credit.change = -500;
  credit.credits = 129500;
  HistoryEntry unverified = SpinOf(1, 1, 0, 129499, 0, kNow + 6);
  unverified.nonce.reset();
  ASSERT_TRUE(accounts_->AppendHistory(
      {SpinOf(1, 3, 0, 4997, 3, kNow + 3), SpinOf(2, 5, 10, 5005, 0, kNow), jackpot}));
  ASSERT_TRUE(accounts_->AppendHistory({credit, unverified}));

  const std::vector<HistoryEntry> got = accounts_->History(1, 10);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].nonce, std::nullopt);
  EXPECT_EQ(got[1].kind, HistoryEntry::Kind::kCredit);
  EXPECT_EQ(got[1].change, -500);
  EXPECT_EQ(got[1].credits, 129500);
  EXPECT_TRUE(got[2].jackpotWon);
  EXPECT_EQ(got[2].win, 123456);
  EXPECT_EQ(got[2].stops, (game::Stops{4, 7, 63}));
  EXPECT_EQ(got[3].timeMs, kNow + 3);
  EXPECT_EQ(got[3].bet, 3);
  EXPECT_EQ(got[3].nonce, 3u);
  EXPECT_EQ(accounts_->History(1, 2).size(), 2u);
  EXPECT_EQ(accounts_->History(2, 10).size(), 1u);

  const nlohmann::json j = HistoryJson(got);
  EXPECT_EQ(j["spins"][0].dump(),
            R"({"bet":1,"credits":129499,"jackpotWon":false,"kind":"spin","stops":[0,7,63],)"
            R"("time":"2023-11-14T22:13:20.006Z","win":0})");
  EXPECT_EQ(j["spins"][1].dump(),
            R"({"byOperator":true,"change":-500,"credits":129500,"kind":"credit",)"
            R"("time":"2023-11-14T22:13:20.005Z"})");
  EXPECT_EQ(j["spins"][2]["nonce"], 4);
  EXPECT_EQ(HistoryText({got[1], got[2]}),
            "2023-11-14 22:13:20.005Z  credit by hand -500  credits 129500\n"
            "2023-11-14 22:13:20.004Z  spin  bet 10  stops 4,7,63  win 123456  jackpot  "
            "credits 130000  nonce 4\n");
}

TEST_P(SpinHistoryTest, AFullBatchIsWrittenAtOnceAndTheRestOnTheTimer) {
  SpinHistory::Options options;
  options.batch = 4;
  SpinHistory& history = Make(options);
  for (uint64_t n = 0; n < 6; ++n) history.Record(SpinOf(1, 1, 0, 100, n));
  EXPECT_EQ(Rows(), 4);
  EXPECT_EQ(history.pending(), 2u);
  // What is pending is seen all the same, newest first.
  const std::vector<HistoryEntry> recent = history.Recent(1, 3);
  ASSERT_EQ(recent.size(), 3u);
  EXPECT_EQ(recent[0].nonce, 5u);
  EXPECT_EQ(recent[2].nonce, 3u);
  EXPECT_EQ(recent[0].timeMs, kNow);
  ioc_.run_for(std::chrono::seconds(2));
  EXPECT_EQ(Rows(), 6);
  EXPECT_EQ(history.pending(), 0u);
}

// Another connection's trigger fails every insert into the history, as a full disk or a
// damaged table would; the accounts' other tables go on working.
TEST_P(SpinHistoryTest, AFailingWriteKeepsTheEntriesAndTriesAgain) {
  SpinHistory::Options options;
  options.batch = 2;
  options.retryDelay = std::chrono::milliseconds(20);
  SpinHistory& history = Make(options);
  RefuseWrites();
  for (uint64_t n = 0; n < 5; ++n) history.Record(SpinOf(1, 1, 0, 100, n));
  EXPECT_EQ(Rows(), 0);
  EXPECT_EQ(history.pending(), 5u);
  EXPECT_EQ(history.Recent(1, 10).size(), 5u);
  EXPECT_TRUE(accounts_->SetLastRefill(1, 5)) << "the accounts stay writable";
  EXPECT_NE(Log().find("Cannot write the spin history (2 entries wait): refused"),
            std::string::npos)
      << Log();

  AllowWrites();
  ioc_.run_for(std::chrono::milliseconds(500));
  EXPECT_EQ(Rows(), 5);
  EXPECT_NE(Log().find("The spin history is written again"), std::string::npos) << Log();
}

// Run on the room thread and on the writing thread, on both stores.
class SpinHistoryOnEitherThreadTest
    : public SpinHistoryFixture,
      public ::testing::WithParamInterface<std::tuple<testing::Store, bool>> {
 protected:
  void SetUp() override { Start(std::get<0>(GetParam())); }
  bool OwnThread() const { return std::get<1>(GetParam()); }
};
INSTANTIATE_TEST_SUITE_P(
    StoresAndThreads, SpinHistoryOnEitherThreadTest,
    ::testing::Combine(testing::kBothStores, ::testing::Bool()), [](const auto& p) {
      return std::string(std::get<0>(p.param) == testing::Store::kSqlite ? "Sqlite" : "Postgres") +
             (std::get<1>(p.param) ? "Own" : "Room");
    });

// Each entry's answer comes once its group is committed, and only then: held while the
// writes fail, given in order when they go through, false for an entry dropped beyond the
// bound, and never after a stop.
TEST_P(SpinHistoryOnEitherThreadTest, AnEntrysAnswerWaitsForItsCommit) {
  SpinHistory::Options options;
  options.batch = 3;
  options.maxPending = 4;
  options.retryDelay = std::chrono::milliseconds(20);
  SpinHistory& history = Make(options, OwnThread());
  std::vector<std::pair<uint64_t, bool>> answered;
  // What the history holds when each answer is given.
  std::vector<int64_t> rowsThen;
  auto answer = [&](uint64_t n) {
    return [&, n](bool committed) {
      answered.push_back({n, committed});
      rowsThen.push_back(Rows());
    };
  };
  history.Record(SpinOf(1, 1, 0, 100, 0), answer(0));
  history.Record(SpinOf(1, 1, 0, 100, 1), answer(1));
  EXPECT_TRUE(answered.empty());
  ioc_.run_for(std::chrono::milliseconds(100));
  EXPECT_EQ(answered, (std::vector<std::pair<uint64_t, bool>>{{0, true}, {1, true}}));
  EXPECT_EQ(rowsThen, (std::vector<int64_t>{2, 2}));

  RefuseWrites();
  for (uint64_t n = 2; n < 7; ++n) history.Record(SpinOf(1, 1, 0, 100, n), answer(n));
  ioc_.restart();
  ioc_.run_for(std::chrono::milliseconds(100));
  // The fifth pending entry pushed the oldest out: its answer is that it never will be.
  EXPECT_EQ(answered.size(), 3u);
  EXPECT_EQ(answered.back(), (std::pair<uint64_t, bool>{2, false}));
  AllowWrites();
  ioc_.restart();
  ioc_.run_for(std::chrono::milliseconds(200));
  ASSERT_EQ(answered.size(), 7u);
  for (uint64_t n = 3; n < 7; ++n) {
    EXPECT_EQ(answered[n], (std::pair<uint64_t, bool>{n, true}));
    EXPECT_EQ(rowsThen[n], 6);
  }

  history.Record(SpinOf(1, 1, 0, 100, 7), answer(7));
  history.Stop();
  EXPECT_EQ(Rows(), 7);
  EXPECT_EQ(answered.size(), 7u);
}

TEST_P(SpinHistoryTest, ALockedDatabaseIsNotWaitedFor) {
  if (GetParam() != testing::Store::kSqlite) GTEST_SKIP() << "SQLite's lock of the file";
  SpinHistory& history = Make();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "accounts.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  history.Record(SpinOf(1, 1, 0, 100, 0));
  // The accounts' own statements wait for locks; the history's give up at once.
  EXPECT_FALSE(history.Flush());
  EXPECT_EQ(history.pending(), 1u);
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_TRUE(history.Flush());
  EXPECT_EQ(Rows(), 1);
}

TEST_P(SpinHistoryTest, EntriesBeyondTheBoundDropTheOldest) {
  SpinHistory::Options options;
  options.maxPending = 3;
  SpinHistory& history = Make(options);
  RefuseWrites();
  for (uint64_t n = 0; n < 5; ++n) history.Record(SpinOf(1, 1, 0, 100, n));
  EXPECT_EQ(history.pending(), 3u);
  EXPECT_EQ(history.dropped(), 2u);
  EXPECT_EQ(history.Recent(1, 10).back().nonce, 2u);
}

TEST_P(SpinHistoryOnEitherThreadTest, StoppingWritesWhatIsPending) {
  SpinHistory& history = Make({}, OwnThread());
  history.Record(SpinOf(1, 1, 0, 100, 0));
  history.Stop();
  EXPECT_EQ(Rows(), 1);
  history.Record(SpinOf(1, 1, 0, 100, 1));
  history_.reset();
  EXPECT_EQ(Rows(), 2);
}

// The writing thread: the room goes on recording while a group is written, and what it
// recorded meanwhile is the next group; the history read meanwhile shows each entry once;
// the carry of the spins decided before a group is stored with it, in the room's slot.
TEST_P(SpinHistoryTest, TheWritingThreadCommitsWhatWasRecordedMeanwhileAsTheNextGroup) {
  Account a;
  ASSERT_EQ(accounts_->Add("Una", "h", &a), Accounts::AddResult::kAdded);
  game::FixedSeeds seeds(7);
  SpinHistory::Options options;
  options.batch = 8;
  SpinHistory& history = Make(options, /*ownThread=*/true);
  std::vector<uint64_t> answered;
  std::vector<int64_t> rowsThen;
  for (uint64_t n = 0; n < 99; ++n) {
    const auto pair = accounts_->CurrentPair(a.id, seeds, 3);
    ASSERT_TRUE(pair) << accounts_->lastError();
    const auto taken = accounts_->TakeSpin(a.id, *pair, 10, 3);
    ASSERT_TRUE(taken) << accounts_->lastError();
    history.Record(SpinOf(a.id, 10, 0, 100, taken->nonce), [&, n](bool committed) {
      EXPECT_TRUE(committed);
      answered.push_back(n);
      rowsThen.push_back(static_cast<int64_t>(accounts_->History(a.id, 1000).size()));
    });
    // Read while groups are being written: every entry once, the latest first.
    if (n % 10 == 9) {
      const std::vector<HistoryEntry> recent = history.Recent(a.id, 1000);
      ASSERT_EQ(recent.size(), n + 1);
      for (size_t i = 0; i < recent.size(); ++i) EXPECT_EQ(recent[i].nonce, n - i);
    }
  }
  RunUntil([&] { return answered.size() == 99; });
  ASSERT_EQ(answered.size(), 99u);
  for (size_t i = 0; i < answered.size(); ++i) {
    EXPECT_EQ(answered[i], i);
    EXPECT_GT(rowsThen[i], static_cast<int64_t>(i)) << "answered before its commit";
  }
  EXPECT_EQ(history.pending(), 0u);
  EXPECT_EQ(accounts_->UnstoredCarry(), std::nullopt);
  EXPECT_EQ(OutsideNumber("SELECT carry FROM jackpot_carries WHERE slot = 0"),
            accounts_->JackpotCarry());
  EXPECT_EQ(accounts_->JackpotCarry(), 99 * 30 % 100) << "beyond the block's write";
}

// The server stops under the writing thread: its group fails and waits, the answers with
// it, and goes through once the server is back, each entry once; the room's connection,
// back too, stores the carry of every spin.
TEST_P(SpinHistoryTest, TheWritingThreadConnectsAgainAndTheAnswersWaitMeanwhile) {
  if (!Postgres()) GTEST_SKIP() << "a server that stops";
  Account a;
  ASSERT_EQ(accounts_->Add("Una", "h", &a), Accounts::AddResult::kAdded);
  game::FixedSeeds seeds(7);
  auto pair = accounts_->CurrentPair(a.id, seeds, 3);
  ASSERT_TRUE(pair) << accounts_->lastError();
  SpinHistory::Options options;
  options.retryDelay = std::chrono::milliseconds(20);
  SpinHistory& history = Make(options, /*ownThread=*/true);
  std::vector<uint64_t> answered;
  // The block of nonces taken at the first spin serves the others from memory.
  auto spin = [&](uint64_t n) {
    const auto taken = accounts_->TakeSpin(a.id, *pair, 10, 3);
    ASSERT_TRUE(taken) << accounts_->lastError();
    ASSERT_EQ(taken->nonce, n);
    ++pair->nonce;
    history.Record(SpinOf(a.id, 10, 0, 100, n), [&, n](bool committed) {
      EXPECT_TRUE(committed);
      answered.push_back(n);
    });
  };
  spin(0);
  RunUntil([&] { return answered.size() == 1; });
  ASSERT_EQ(answered.size(), 1u);

  ASSERT_TRUE(store_.server()->Stop());
  for (uint64_t n = 1; n < 4; ++n) spin(n);
  ioc_.restart();
  ioc_.run_for(std::chrono::milliseconds(300));
  EXPECT_EQ(answered.size(), 1u) << "answered before its commit";
  EXPECT_TRUE(history.failing());
  EXPECT_EQ(history.pending(), 3u);
  EXPECT_NE(Log().find("Cannot write the spin history (3 entries wait): " +
                       std::string(kStoreUnavailable)),
            std::string::npos)
      << Log();

  ASSERT_TRUE(store_.server()->Start());
  RunUntil([&] { return answered.size() == 4; });
  EXPECT_EQ(answered, (std::vector<uint64_t>{0, 1, 2, 3}));
  EXPECT_NE(Log().find("The spin history is written again"), std::string::npos) << Log();
  accounts_->Maintain();
  ASSERT_TRUE(accounts_->available()) << accounts_->lastError();
  const std::vector<HistoryEntry> stored = accounts_->History(a.id, 100);
  ASSERT_EQ(stored.size(), 4u);
  for (size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(stored[i].nonce, 3 - i);
  EXPECT_EQ(OutsideNumber("SELECT carry FROM jackpot_carries WHERE slot = 0"),
            accounts_->JackpotCarry());
  EXPECT_EQ(accounts_->JackpotCarry(), 4 * 30 % 100);
}

TEST_P(SpinHistoryTest, PruningDeletesWhatIsOlderThanTheDaysInSmallSteps) {
  struct Case {
    int days;
    int64_t ageMs;
    bool kept;
  } cases[] = {
      {90, 0, true},
      {90, 90 * kDayMs - 1, true},
      {90, 90 * kDayMs + 1, false},
      {1, 2 * kDayMs, false},
      {0, 10000 * kDayMs, true},  // 0 keeps every entry
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "days " << c.days << ", age " << c.ageMs);
    Outside("DELETE FROM history");
    ASSERT_TRUE(accounts_->AppendHistory({SpinOf(1, 1, 0, 100, 0, kNow - c.ageMs)}));
    SpinHistory::Options options;
    options.days = c.days;
    SpinHistory& history = Make(options);
    history.PruneStep();
    EXPECT_EQ(Rows(), c.kept ? 1 : 0);
  }

  // 25 old entries and 2 new ones, 10 at a time.
  Outside("DELETE FROM history");
  std::vector<HistoryEntry> entries;
  for (uint64_t n = 0; n < 25; ++n) entries.push_back(SpinOf(1, 1, 0, 100, n, kNow - 100 * kDayMs));
  entries.push_back(SpinOf(1, 1, 0, 100, 25, kNow - kDayMs));
  entries.push_back(SpinOf(1, 1, 0, 100, 26, kNow));
  ASSERT_TRUE(accounts_->AppendHistory(entries));
  SpinHistory::Options options;
  options.pruneRows = 10;
  SpinHistory& history = Make(options);
  EXPECT_EQ(history.PruneStep(), 10);
  EXPECT_EQ(history.PruneStep(), 10);
  EXPECT_EQ(history.PruneStep(), 5);
  EXPECT_EQ(history.PruneStep(), 0);
  EXPECT_EQ(Rows(), 2);

  // In the background: the first pass soon after the start, step after step.
  for (uint64_t n = 0; n < 25; ++n) entries[n].nonce = 100 + n;
  entries.resize(25);
  ASSERT_TRUE(accounts_->AppendHistory(entries));
  options.pruneStart = std::chrono::milliseconds(0);
  options.prunePause = std::chrono::milliseconds(0);
  Make(options).StartPruning();
  ioc_.restart();
  int steps = 0;
  while (Rows() != 2 && ioc_.run_one()) ++steps;
  EXPECT_EQ(Rows(), 2);
  EXPECT_EQ(steps, 3);
}

}  // namespace
}  // namespace slothost::room
