// The accounts' seed pairs and the history of their spins.
#include <sqlite3.h>

#include "room/accounts/accounts.h"
#include "room/accounts/sqlite_statement.h"

namespace slothost::room {
namespace {

constexpr const char* kPairColumns = "number, server_seed, client_seed, nonce, revealed";

// A row of kPairColumns from column 0; nullopt for a damaged row.
template <typename Row>
std::optional<SeedPair> PairFrom(Row& st) {
  SeedPair pair;
  pair.number = st.Int(0);
  const auto seed = game::SeedFromHex(st.Text(1));
  if (!seed) return std::nullopt;
  pair.serverSeed = *seed;
  pair.clientSeed = st.Text(2);
  if (st.Int(3) < 0) return std::nullopt;
  pair.nonce = static_cast<uint64_t>(st.Int(3));
  pair.revealedAt = st.Int(4);
  return pair;
}

}  // namespace

std::optional<SeedPair> Accounts::ReadCurrentPair(int32_t accountId) {
  static const std::string sql = std::string("SELECT ") + kPairColumns +
                          " FROM seed_pairs WHERE account = ?1 AND revealed IS NULL"
                          " ORDER BY number DESC LIMIT 1";
  Statement st(db_, statements_, sql.c_str());
  st.Bind(1, int64_t{accountId});
  if (st.Step() != SQLITE_ROW) return std::nullopt;
  auto pair = PairFrom(st);
  if (!pair) lastError_ = "a damaged seed pair of account " + std::to_string(accountId);
  return pair;
}

bool Accounts::InsertPair(int32_t accountId, const SeedPair& pair) {
  Statement st(db_, statements_,
               "INSERT INTO seed_pairs (account, number, server_seed, client_seed, nonce)"
               " VALUES (?1, ?2, ?3, ?4, ?5)");
  st.Bind(1, int64_t{accountId});
  st.Bind(2, pair.number);
  st.Bind(3, game::SeedHex(pair.serverSeed));
  st.Bind(4, pair.clientSeed);
  st.Bind(5, static_cast<int64_t>(pair.nonce));
  if (st.Step() != SQLITE_DONE) {
    lastError_ = sqlite3_errmsg(db_);
    return false;
  }
  return true;
}

std::optional<SeedPair> Accounts::FindCurrentPair(int32_t accountId) {
  return ReadCurrentPair(accountId);
}

std::optional<SeedPair> Accounts::CurrentPair(int32_t accountId, game::SeedSource& seeds) {
  if (auto pair = ReadCurrentPair(accountId)) return pair;
  // Another room on the same file may make the first pair at the same time: the
  // transaction and the key keep one.
  if (!Exec("BEGIN IMMEDIATE")) return std::nullopt;
  std::optional<SeedPair> pair = ReadCurrentPair(accountId);
  if (!pair) {
    Statement count(db_, statements_, "SELECT COUNT(*) FROM seed_pairs WHERE account = ?1");
    count.Bind(1, int64_t{accountId});
    const int64_t number = count.Step() == SQLITE_ROW ? count.Int(0) : 0;
    const game::FreshPair fresh = seeds.NewPair(accountId, static_cast<uint64_t>(number));
    SeedPair made{number, fresh.serverSeed, fresh.clientSeed, 0, 0};
    if (InsertPair(accountId, made)) pair = made;
  }
  if (!pair || !Exec("COMMIT")) {
    Exec("ROLLBACK");
    return std::nullopt;
  }
  return pair;
}

bool Accounts::TakeNonce(int32_t accountId, const SeedPair& pair) {
  if (pair.nonce >= game::kMaxNonce) {
    lastError_ = "the seed pair has no nonce left";
    return false;
  }
  Statement st(db_, statements_,
               "UPDATE seed_pairs SET nonce = nonce + 1 WHERE account = ?1 AND number = ?2"
               " AND nonce = ?3 AND revealed IS NULL");
  st.Bind(1, int64_t{accountId});
  st.Bind(2, pair.number);
  st.Bind(3, static_cast<int64_t>(pair.nonce));
  return ChangeOneRow(db_, st, "the seed pair changed meanwhile", lastError_);
}

std::optional<SeedPair> Accounts::RenewPair(int32_t accountId, game::SeedSource& seeds,
                                            const std::optional<std::string>& clientSeed,
                                            int64_t now, SeedPair* next) {
  if (!Exec("BEGIN IMMEDIATE")) return std::nullopt;
  std::optional<SeedPair> old = ReadCurrentPair(accountId);
  bool ok = old.has_value();
  if (!ok && lastError_.empty()) lastError_ = "no current seed pair";
  if (ok) {
    Statement st(db_, statements_,
                 "UPDATE seed_pairs SET revealed = ?3 WHERE account = ?1 AND number = ?2");
    st.Bind(1, int64_t{accountId});
    st.Bind(2, old->number);
    st.Bind(3, now);
    ok = st.Step() == SQLITE_DONE;
    if (!ok) lastError_ = sqlite3_errmsg(db_);
    old->revealedAt = now;
  }
  if (ok) {
    const game::FreshPair fresh = seeds.NewPair(accountId, static_cast<uint64_t>(old->number + 1));
    *next = SeedPair{old->number + 1, fresh.serverSeed, clientSeed.value_or(old->clientSeed), 0, 0};
    ok = InsertPair(accountId, *next);
  }
  if (!ok || !Exec("COMMIT")) {
    Exec("ROLLBACK");
    return std::nullopt;
  }
  return old;
}

std::vector<SeedPair> Accounts::RevealedPairs(int32_t accountId, int limit) {
  static const std::string sql = std::string("SELECT ") + kPairColumns +
                          " FROM seed_pairs WHERE account = ?1 AND revealed IS NOT NULL"
                          " ORDER BY number DESC LIMIT ?2";
  Statement st(db_, statements_, sql.c_str());
  st.Bind(1, int64_t{accountId});
  st.Bind(2, int64_t{limit});
  std::vector<SeedPair> pairs;
  while (st.Step() == SQLITE_ROW) {
    if (auto pair = PairFrom(st)) pairs.push_back(std::move(*pair));
  }
  return pairs;
}

namespace {

// For its life, the connection gives up soon on a lock another connection holds.
class NoWaiting {
 public:
  explicit NoWaiting(sqlite3* db) : db_(db) { SetBusyWait(db_, kShortBusyTimeoutMs); }
  ~NoWaiting() { SetBusyWait(db_, kBusyTimeoutMs); }
  NoWaiting(const NoWaiting&) = delete;
  NoWaiting& operator=(const NoWaiting&) = delete;

 private:
  sqlite3* db_;
};

std::string StopsText(const game::Stops& stops) {
  std::string text;
  for (size_t i = 0; i < stops.size(); ++i) {
    if (i > 0) text += ',';
    text += std::to_string(stops[i]);
  }
  return text;
}

game::Stops StopsFrom(const std::string& text) {
  game::Stops stops{};
  size_t at = 0;
  for (size_t i = 0; i < stops.size() && at < text.size(); ++i) {
    const size_t comma = text.find(',', at);
    stops[i] = std::atoi(text.substr(at, comma - at).c_str());
    at = comma == std::string::npos ? text.size() : comma + 1;
  }
  return stops;
}

}  // namespace

bool Accounts::AppendHistory(const std::vector<HistoryEntry>& entries) {
  if (entries.empty()) return true;
  const NoWaiting noWaiting(db_);
  if (!Exec("BEGIN IMMEDIATE")) return false;
  bool ok = true;
  {
    Statement st(db_, statements_,
                 "INSERT INTO history (time, account, kind, bet, stops, win, jackpot, change,"
                 " credits, nonce) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    ok = st.ok();
    for (size_t i = 0; ok && i < entries.size(); ++i) {
      const HistoryEntry& e = entries[i];
      st.Reset();
      st.Bind(1, e.timeMs);
      st.Bind(2, int64_t{e.accountId});
      st.Bind(3, int64_t{static_cast<int>(e.kind)});
      st.Bind(4, int64_t{e.bet});
      st.Bind(5, e.kind == HistoryEntry::Kind::kSpin ? StopsText(e.stops) : std::string());
      st.Bind(6, e.win);
      st.Bind(7, int64_t{e.jackpotWon ? 1 : 0});
      st.Bind(8, e.change);
      st.Bind(9, int64_t{e.credits});
      if (e.nonce) {
        st.Bind(10, static_cast<int64_t>(*e.nonce));
      } else {
        st.BindNull(10);
      }
      ok = st.Step() == SQLITE_DONE;
    }
    if (!ok) lastError_ = sqlite3_errmsg(db_);
  }
  if (!ok || !Exec("COMMIT")) {
    const std::string why = lastError_;
    Exec("ROLLBACK");
    lastError_ = why;
    return false;
  }
  return true;
}

std::vector<HistoryEntry> Accounts::History(int32_t accountId, int limit) {
  Statement st(db_, statements_,
               "SELECT time, kind, bet, stops, win, jackpot, change, credits, nonce FROM history"
               " WHERE account = ?1 ORDER BY id DESC LIMIT ?2");
  st.Bind(1, int64_t{accountId});
  st.Bind(2, int64_t{limit});
  std::vector<HistoryEntry> entries;
  while (st.Step() == SQLITE_ROW) {
    HistoryEntry e;
    e.timeMs = st.Int(0);
    e.accountId = accountId;
    const int64_t kind = st.Int(1);
    e.kind = kind == 1 ? HistoryEntry::Kind::kRefill
             : kind == 2 ? HistoryEntry::Kind::kCredit
                         : HistoryEntry::Kind::kSpin;
    e.bet = static_cast<int32_t>(st.Int(2));
    e.stops = StopsFrom(st.Text(3));
    e.win = st.Int(4);
    e.jackpotWon = st.Int(5) != 0;
    e.change = st.Int(6);
    e.credits = static_cast<int32_t>(st.Int(7));
    if (!st.IsNull(8)) e.nonce = static_cast<uint64_t>(st.Int(8));
    entries.push_back(e);
  }
  return entries;
}

std::optional<int> Accounts::PruneHistory(int64_t beforeMs, int maxRows) {
  const NoWaiting noWaiting(db_);
  Statement st(db_, statements_,
               "DELETE FROM history WHERE id IN"
               " (SELECT id FROM history WHERE time < ?1 ORDER BY time LIMIT ?2)");
  st.Bind(1, beforeMs);
  st.Bind(2, int64_t{maxRows});
  if (st.Step() != SQLITE_DONE) {
    lastError_ = sqlite3_errmsg(db_);
    return std::nullopt;
  }
  return sqlite3_changes(db_);
}

}  // namespace slothost::room
