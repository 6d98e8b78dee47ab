// The accounts' seed pairs and the history of their spins.
#include <sqlite3.h>

#include <algorithm>

#include "room/accounts/sqlite_accounts.h"
#include "room/accounts/sqlite_statement.h"
#include "room/accounts/store_rows.h"

namespace slothost::room {
using store::kDaySeconds;
using store::kPairColumns;
using store::PairFrom;
using store::StopsText;

// A held pair answers from memory, without a look at the row; otherwise the newest unrevealed row
// is read, and with it the committed next server seed as column 6, after the pair's own columns.
// Nullopt stands for no current pair, a failed read and a damaged row alike.
std::optional<SeedPair> SqliteAccounts::ReadCurrentPair(int32_t accountId) {
  const auto held = spins_.held.find(accountId);
  if (held != spins_.held.end() && held->second.pair.nextServerSeed) return held->second.pair;
  static const std::string sql = std::string("SELECT ") + kPairColumns +
                                 ", (SELECT server_seed FROM next_seeds WHERE account = ?1)"
                                 " FROM seed_pairs WHERE account = ?1 AND revealed IS NULL"
                                 " ORDER BY number DESC LIMIT 1";
  Statement st(db_, statements_, sql.c_str());
  st.Bind(1, int64_t{accountId});
  if (st.Step() != SQLITE_ROW) return std::nullopt;
  auto pair = PairFrom(st);
  // A missing next seed leaves the field empty, which CurrentPair then fills. One that is there
  // but does not parse voids the whole pair, so that no spin is played beside a commitment that
  // cannot be kept.
  if (pair && !st.IsNull(6)) {
    pair->nextServerSeed = game::SeedFromHex(st.Text(6));
    if (!pair->nextServerSeed) pair.reset();
  }
  if (!pair) lastError_ = "a damaged seed pair of account " + std::to_string(accountId);
  // The stored nonce is the end of the block this room holds.
  if (pair && held != spins_.held.end() && held->second.pair.number == pair->number) {
    // With a block of 0 to 63 held and three spins taken, the row says 64 and memory says 3; 3 is
    // the nonce to go on with. The numbers are compared because a block of an earlier pair says
    // nothing about this one.
    pair->nonce = held->second.pair.nonce;
  }
  return pair;
}

// Runs inside the caller's transaction. The column `revealed` is not named, so it stays NULL, and
// that is what makes the row the current pair.
bool SqliteAccounts::InsertPair(int32_t accountId, const SeedPair& pair) {
  Statement st(db_, statements_,
               "INSERT INTO seed_pairs (account, number, server_seed, client_seed, nonce, share)"
               " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  st.Bind(1, int64_t{accountId});
  st.Bind(2, pair.number);
  st.Bind(3, game::SeedHex(pair.serverSeed));
  st.Bind(4, pair.clientSeed);
  // SQLite's integers are signed 64-bit, so nonces are cast on the way in.
  st.Bind(5, static_cast<int64_t>(pair.nonce));
  if (pair.share) {
    st.Bind(6, int64_t{*pair.share});
  } else {
    st.BindNull(6);
  }
  if (st.Step() != SQLITE_DONE) {
    lastError_ = sqlite3_errmsg(db_);
    return false;
  }
  return true;
}

// Overwrites the seed committed before, so a caller that still needs that one (RenewPair) has to
// read it first. Runs inside the caller's transaction.
bool SqliteAccounts::WriteNextSeed(int32_t accountId, const game::FreshPair& fresh) {
  Statement st(db_, statements_,
               "INSERT OR REPLACE INTO next_seeds (account, server_seed, client_seed)"
               " VALUES (?1, ?2, ?3)");
  st.Bind(1, int64_t{accountId});
  st.Bind(2, game::SeedHex(fresh.serverSeed));
  st.Bind(3, fresh.clientSeed);
  if (st.Step() != SQLITE_DONE) {
    lastError_ = sqlite3_errmsg(db_);
    return false;
  }
  return true;
}

std::optional<SeedPair> SqliteAccounts::FindCurrentPair(int32_t accountId) {
  return ReadCurrentPair(accountId);
}

std::optional<SeedPair> SqliteAccounts::CurrentPair(int32_t accountId, game::SeedSource& seeds,
                                              int32_t share) {
  // The usual case ends here without a transaction. The write lock is taken only when a pair or
  // its next seed has to be made.
  if (auto pair = ReadCurrentPair(accountId); pair && pair->nextServerSeed) return pair;
  // Another room on the same file may make the first pair at the same time: the
  // transaction and the keys keep one.
  if (!Exec("BEGIN IMMEDIATE")) return std::nullopt;
  std::optional<SeedPair> pair = ReadCurrentPair(accountId);
  bool ok = true;
  if (!pair) {
    Statement count(db_, statements_, "SELECT COUNT(*) FROM seed_pairs WHERE account = ?1");
    count.Bind(1, int64_t{accountId});
    // An account with no rows counts 0, which numbers its first pair 0.
    const int64_t number = count.Step() == SQLITE_ROW ? count.Int(0) : 0;
    const game::FreshPair fresh = seeds.NewPair(accountId, static_cast<uint64_t>(number));
    SeedPair made{number, fresh.serverSeed, fresh.clientSeed, 0, 0, share, std::nullopt};
    ok = InsertPair(accountId, made);
    if (ok) pair = made;
  }
  // Reached both by a pair just made and by a stored one that lacks its commitment. Pair 0 gets
  // the seed of number 1 here.
  if (ok && pair && !pair->nextServerSeed) {
    // Drawn now, before the player can set the client seed of the pair it will serve.
    const game::FreshPair next =
        seeds.NewPair(accountId, static_cast<uint64_t>(pair->number + 1));
    ok = WriteNextSeed(accountId, next);
    if (ok) pair->nextServerSeed = next.serverSeed;
  }
  if (!ok || !pair || !Exec("COMMIT")) {
    Exec("ROLLBACK");
    return std::nullopt;
  }
  return pair;
}

// Most spins touch memory only; the store is written once a block. The row's nonce always moves
// ahead of the spins it covers, so a crash can leave a gap in the nonces but no repeat.
std::optional<TakenSpin> SqliteAccounts::TakeSpin(int32_t accountId, const SeedPair& pair, int32_t bet,
                                            int32_t share) {
  if (const char* why = spins_.Refusal(accountId, pair)) {
    lastError_ = why;
    return std::nullopt;
  }
  if (spins_.NeedsBlock(accountId)) {
    // The next block, stored before any of its nonces serves a spin.
    const uint64_t end = store::SpinState::BlockEnd(pair);
    if (!Exec("BEGIN IMMEDIATE")) return std::nullopt;
    bool ok = false;
    {
      // The update matches only while the row still has the nonce the caller saw and is not
      // revealed. If another room moved it, no row changes and the spin is refused, so two rooms
      // cannot both reserve the same block.
      Statement st(db_, statements_,
                   "UPDATE seed_pairs SET nonce = ?4 WHERE account = ?1 AND number = ?2"
                   " AND nonce = ?3 AND revealed IS NULL");
      st.Bind(1, int64_t{accountId});
      st.Bind(2, pair.number);
      st.Bind(3, static_cast<int64_t>(pair.nonce));
      st.Bind(4, static_cast<int64_t>(end));
      ok = ChangeOneRow(db_, st, "the seed pair changed meanwhile", lastError_);
    }
    // In the same transaction as the block, so that neither is stored without the other.
    ok = ok && WriteCarry();
    if (!ok || !Exec("COMMIT")) {
      // The reason is kept aside because the ROLLBACK goes through Exec too, which may set
      // lastError_ anew.
      const std::string why = lastError_;
      Exec("ROLLBACK");
      lastError_ = why;
      // Read again at the next spin.
      spins_.held.erase(accountId);
      return std::nullopt;
    }
    // Only after the COMMIT: a block held in memory but not stored could be handed out a second
    // time after a restart.
    spins_.BlockStored(accountId, pair, end);
  }
  return spins_.Take(accountId, bet, share);
}

// With the row at 64 and the next spin at 10, the row goes back to 10 and no nonce is lost.
void SqliteAccounts::GiveBackNonces(int32_t accountId) {
  const auto held = spins_.held.find(accountId);
  if (held == spins_.held.end()) return;
  // Unless the pair moved on meanwhile (revealed, or played elsewhere): then the block's
  // rest is skipped.
  Statement st(db_, statements_,
               "UPDATE seed_pairs SET nonce = ?4 WHERE account = ?1 AND number = ?2"
               " AND nonce = ?3 AND revealed IS NULL");
  st.Bind(1, int64_t{accountId});
  st.Bind(2, held->second.pair.number);
  st.Bind(3, static_cast<int64_t>(held->second.end));
  st.Bind(4, static_cast<int64_t>(held->second.pair.nonce));
  // The result is not looked at: a failed write leaves the row at the block's end, which costs
  // skipped nonces and nothing else.
  st.Step();
  // Forgotten whether or not the row changed, since from here on another room may take these
  // nonces.
  spins_.held.erase(held);
}

// Reveals the old pair, promotes the committed seed and commits a new one, all or nothing. The
// block in memory is dropped only after the COMMIT, so a renewal that fails leaves the old pair
// playable where it stood.
std::optional<SeedPair> SqliteAccounts::RenewPair(int32_t accountId, game::SeedSource& seeds,
                                            const std::optional<std::string>& clientSeed,
                                            int64_t now, int32_t share, SeedPair* next,
                                            RenewRefusal* refusal, int64_t* retryAt) {
  *refusal = RenewRefusal::kFailed;
  if (!Exec("BEGIN IMMEDIATE")) return std::nullopt;
  std::optional<SeedPair> old = ReadCurrentPair(accountId);
  bool ok = old.has_value();
  if (!ok && lastError_.empty()) lastError_ = "no current seed pair";
  if (ok) {
    // The renewal kMostRenewalsPerDay back, by the pairs' order (which is their reveals').
    Statement st(db_, statements_,
                 "SELECT revealed FROM seed_pairs WHERE account = ?1 AND revealed IS NOT NULL"
                 " ORDER BY number DESC LIMIT 1 OFFSET ?2");
    st.Bind(1, int64_t{accountId});
    // Skipping 99 rows lands on the 100th latest reveal. With fewer reveals there is no row and
    // the renewal goes ahead; if that reveal was an hour ago, the next renewal is possible in 23
    // hours. A reveal exactly a day old no longer counts.
    st.Bind(2, int64_t{kMostRenewalsPerDay - 1});
    if (st.Step() == SQLITE_ROW && st.Int(0) > now - kDaySeconds) {
      *refusal = RenewRefusal::kTooMany;
      *retryAt = st.Int(0) + kDaySeconds;
      ok = false;
    }
  }
  std::string nextClientSeed;
  if (ok) {
    // The pair read above carries only the server seed of the next pair; the client seed drawn
    // with it is fetched here, before WriteNextSeed replaces the row.
    Statement st(db_, statements_, "SELECT client_seed FROM next_seeds WHERE account = ?1");
    st.Bind(1, int64_t{accountId});
    ok = old->nextServerSeed.has_value() && st.Step() == SQLITE_ROW;
    if (ok) nextClientSeed = st.Text(0);
    if (!ok) lastError_ = "no next server seed of account " + std::to_string(accountId);
  }
  if (ok) {
    // The old pair stops being current before the new one is inserted, as both would otherwise
    // have `revealed` NULL.
    Statement st(db_, statements_,
                 "UPDATE seed_pairs SET revealed = ?3, nonce = ?4"
                 " WHERE account = ?1 AND number = ?2");
    st.Bind(1, int64_t{accountId});
    st.Bind(2, old->number);
    st.Bind(3, now);
    // The spins made: the nonce of the next one, not the end of a block held.
    st.Bind(4, static_cast<int64_t>(old->nonce));
    ok = st.Step() == SQLITE_DONE;
    if (!ok) lastError_ = sqlite3_errmsg(db_);
    old->revealedAt = now;
  }
  if (ok) {
    *next = SeedPair{old->number + 1, *old->nextServerSeed, clientSeed.value_or(nextClientSeed),
                     0, 0, share, std::nullopt};
    ok = InsertPair(accountId, *next);
  }
  if (ok) {
    // Renewing pair 4 makes pair 5 current, so the fresh seed is the one for pair 6.
    const game::FreshPair fresh =
        seeds.NewPair(accountId, static_cast<uint64_t>(old->number + 2));
    ok = WriteNextSeed(accountId, fresh);
    if (ok) next->nextServerSeed = fresh.serverSeed;
  }
  if (!ok || !Exec("COMMIT")) {
    const std::string why = lastError_;
    Exec("ROLLBACK");
    lastError_ = why;
    return std::nullopt;
  }
  spins_.held.erase(accountId);
  // This seed is now the secret of the current pair. It must not leave with the revealed one, or
  // the coming spins could be computed in advance.
  old->nextServerSeed.reset();
  return old;
}

// `before` is exclusive, so the number of the last pair of one page serves as `before` for the
// next.
std::vector<SeedPair> SqliteAccounts::RevealedPairs(int32_t accountId, int64_t before, int limit) {
  static const std::string sql = std::string("SELECT ") + kPairColumns +
                                 " FROM seed_pairs WHERE account = ?1 AND number < ?2"
                                 " AND revealed IS NOT NULL ORDER BY number DESC LIMIT ?3";
  Statement st(db_, statements_, sql.c_str());
  st.Bind(1, int64_t{accountId});
  st.Bind(2, before);
  st.Bind(3, int64_t{limit});
  std::vector<SeedPair> pairs;
  while (st.Step() == SQLITE_ROW) {
    // A row that cannot be read is left out, so a page shorter than `limit` need not be the last.
    if (auto pair = PairFrom(st)) pairs.push_back(std::move(*pair));
  }
  return pairs;
}

namespace {

// For its life, the connection gives up soon on a lock another connection holds.
class NoWaiting {
 public:
  explicit NoWaiting(sqlite3* db) : db_(db) { SetBusyWait(db_, kShortBusyTimeoutMs); }
  // Puts back the fixed normal wait, not the one found at the start, so two of these must not be
  // nested: the end of the inner one would also end the short wait of the outer.
  ~NoWaiting() { SetBusyWait(db_, kBusyTimeoutMs); }
  NoWaiting(const NoWaiting&) = delete;
  NoWaiting& operator=(const NoWaiting&) = delete;

 private:
  sqlite3* db_;
};

template <typename Statement>
void BindOptional(Statement& st, int i, const std::optional<int64_t>& v) {
  if (v) {
    st.Bind(i, *v);
  } else {
    st.BindNull(i);
  }
}

}  // namespace

// Runs inside the caller's transaction, which undoes the rows already written when a later one
// fails. With no entries it writes nothing and succeeds if the statement could be prepared.
bool SqliteAccounts::AppendRows(const std::vector<HistoryEntry>& entries) {
  Statement st(db_, statements_,
               "INSERT INTO history (time, account, kind, bet, stops, win, jackpot, change,"
               " credits, nonce, pair, meter_before, meter_after)"
               " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
  bool ok = st.ok();
  for (size_t i = 0; ok && i < entries.size(); ++i) {
    const HistoryEntry& e = entries[i];
    // SQLite refuses new bindings on a statement that was stepped and not reset.
    st.Reset();
    st.Bind(1, e.timeMs);
    st.Bind(2, int64_t{e.accountId});
    // The enum's numbers are what the table holds, so existing kinds must keep theirs.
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
    BindOptional(st, 11, e.pair);
    BindOptional(st, 12, e.meterBefore);
    BindOptional(st, 13, e.meterAfter);
    ok = st.Step() == SQLITE_DONE;
  }
  if (!ok) lastError_ = sqlite3_errmsg(db_);
  return ok;
}

bool SqliteAccounts::AppendHistory(const std::vector<HistoryEntry>& entries) {
  if (entries.empty()) return true;
  // Declared before the BEGIN and alive until the return, so the short wait also covers the COMMIT
  // and the ROLLBACK.
  const NoWaiting noWaiting(db_);
  if (!Exec("BEGIN IMMEDIATE")) return false;
  bool ok = AppendRows(entries);
  // The carry after the spins decided so far goes with them.
  const bool carryWritten = ok && !spins_.carryStored;
  if (carryWritten) ok = WriteCarry();
  if (!ok || !Exec("COMMIT")) {
    const std::string why = lastError_;
    Exec("ROLLBACK");
    lastError_ = why;
    return false;
  }
  // Set only once the COMMIT is through; after a failure the carry still counts as unstored and
  // goes with the next append.
  if (carryWritten) spins_.carryStored = true;
  return true;
}

bool SqliteAccounts::AppendHistory(const std::vector<HistoryEntry>& entries,
                             std::optional<int32_t> carry) {
  // A carry alone is still worth a transaction.
  if (entries.empty() && !carry) return true;
  // On a thread of its own the write waits for a lock as the connection's other statements
  // do: the answers wait with it, where a failure would refuse the spins that follow.
  if (!Exec("BEGIN IMMEDIATE")) return false;
  bool ok = AppendRows(entries);
  if (ok && carry) {
    // WriteCarry stores the carry of its own object, and an appender takes no spins, so the room's
    // value is put there first. The room's own object learns of the commit through CarryStored.
    spins_.carry = *carry;
    ok = WriteCarry();
  }
  if (!ok || !Exec("COMMIT")) {
    const std::string why = lastError_;
    Exec("ROLLBACK");
    lastError_ = why;
    return false;
  }
  return true;
}

// Ordered by id, so the order is that of appending even where times are equal or the clock was set
// back.
std::vector<HistoryEntry> SqliteAccounts::History(int32_t accountId, int limit) {
  Statement st(db_, statements_,
               "SELECT time, kind, bet, stops, win, jackpot, change, credits, nonce, pair,"
               " meter_before, meter_after FROM history"
               " WHERE account = ?1 ORDER BY id DESC LIMIT ?2");
  st.Bind(1, int64_t{accountId});
  st.Bind(2, int64_t{limit});
  std::vector<HistoryEntry> entries;
  while (st.Step() == SQLITE_ROW) entries.push_back(store::HistoryEntryFrom(st, accountId));
  return entries;
}

std::optional<int> SqliteAccounts::PruneHistory(int64_t beforeMs, int maxRows) {
  const NoWaiting noWaiting(db_);
  // The inner SELECT carries the limit because DELETE takes a LIMIT only in specially built SQLite
  // libraries. The oldest go first, so repeated calls work forward, and fewer than `maxRows`
  // deleted means none are left.
  Statement st(db_, statements_,
               "DELETE FROM history WHERE id IN"
               " (SELECT id FROM history WHERE time < ?1 ORDER BY time LIMIT ?2)");
  st.Bind(1, beforeMs);
  st.Bind(2, int64_t{maxRows});
  if (st.Step() != SQLITE_DONE) {
    lastError_ = sqlite3_errmsg(db_);
    return std::nullopt;
  }
  // Counts the rows of the connection's latest write, so no other write may come in between.
  return sqlite3_changes(db_);
}

// The current pair is never deleted, however old. RenewPair counts the revealed rows for its daily
// limit, so a cutoff within the last 24 hours would let more renewals through.
std::optional<int> SqliteAccounts::PrunePairs(int64_t beforeSeconds, int maxRows) {
  const NoWaiting noWaiting(db_);
  Statement st(db_, statements_,
               "DELETE FROM seed_pairs WHERE rowid IN (SELECT rowid FROM seed_pairs"
               " WHERE revealed IS NOT NULL AND revealed < ?1 ORDER BY revealed LIMIT ?2)");
  st.Bind(1, beforeSeconds);
  st.Bind(2, int64_t{maxRows});
  if (st.Step() != SQLITE_DONE) {
    lastError_ = sqlite3_errmsg(db_);
    return std::nullopt;
  }
  return sqlite3_changes(db_);
}

}  // namespace slothost::room
