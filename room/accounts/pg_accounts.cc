/*
 * Keeps the accounts, sessions, devices, seed pairs, history and meter carry of a room in
 * PostgreSQL, and the operators' list and audit trail through a second class on its own
 * connection. Ready is the usual gate before a statement: it clears the last error and, after a
 * lost connection, connects again and retakes the advisory locks. Steps that must stand or fall
 * together share a PgTransaction, and the state in memory is brought up to date after its commit.
 * Spins are served from memory, out of a block of nonces the database already counts as used. The
 * room's store and its appenders share just the carry slot.
 */
#include "room/accounts/pg_accounts.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>

#include "room/accounts/pg_connection.h"
#include "room/accounts/pg_schema.h"
#include "room/accounts/store_rows.h"
#include "room/base/windows1252.h"

namespace slothost::room {
namespace {

using store::Now;

// Bounds the slot numbers tried, 0 to 4095, and so the number of rooms that can hold a slot on one
// database at the same time.
constexpr int kMostSlots = 4096;
// PostgreSQL's SQLSTATE for a broken unique constraint. Add answers kTaken for it, where another
// error means kFailed.
constexpr const char* kUniqueViolation = "23505";

// An array parameter's text ({a,b,NULL}) of numbers or of texts of digits and commas: the
// values travel as one parameter each, never in the statement.
class ArrayText {
 public:
  void Add(int64_t v) { Next() += std::to_string(v); }
  // An absent value becomes the bare word NULL, which PostgreSQL reads as a null element; in
  // quotes it would be a text of four letters. Adding 5, nothing and 7 gives {5,NULL,7}.
  void Add(const std::optional<int64_t>& v) {
    if (v) {
      // `*v` is a plain int64_t, so this picks the other overload and does not call itself.
      Add(*v);
    } else {
      Next() += "NULL";
    }
  }
  // A text of digits and commas only (a spin's stops), quoted.
  void AddQuoted(const std::string& text) { Next() += '"' + text + '"'; }
  // With nothing added this is {}, PostgreSQL's empty array.
  std::string Done() const { return "{" + text_ + "}"; }

 private:
  // Puts a comma before each element but the first, which it knows by the text still being empty.
  // This works because no element adds nothing: even an empty quoted text adds its two quotes.
  std::string& Next() {
    if (!text_.empty()) text_ += ',';
    return text_;
  }
  std::string text_;
};

// The slot of a room's carry, shared by its store and the store's appenders: the number, and
// whether the room's connection holds the slot's lock now (not while it is lost).
struct CarrySlot {
  // Atomic because an appender reads it on the history's thread while the room's store may be
  // moving to another slot.
  std::atomic<int32_t> number{0};
  // Ready clears it on finding the room's connection down; Open and Retake set it once the slot's
  // lock is taken.
  std::atomic<bool> held{false};
};

// One class in two roles: the room's own store, which holds the locks and serves spins, and the
// appender made from it, which holds none. `appender_` tells them apart.
class PgAccounts final : public Accounts {
 public:
  // Connects, migrates, then takes a carry slot, in that order because taking a slot reads a table
  // that the migration sets up. A failure at one of these steps answers null with the reason in
  // `error`.
  static std::unique_ptr<PgAccounts> Open(const std::string& target, std::string* error) {
    std::unique_ptr<PgAccounts> a(new PgAccounts);
    a->target_ = target;
    a->slot_ = std::make_shared<CarrySlot>();
    a->c_ = PgConnection::Open(target, error);
    if (!a->c_) return nullptr;
    if (!pg::Migrate(*a->c_, error)) {
      *error = "cannot set up the accounts at " + a->c_->target() + ": " + *error;
      return nullptr;
    }
    if (!a->TakeCarrySlot()) {
      *error = "cannot take a slot of the meter's carry at " + a->c_->target() + ": " +
               a->lastError_;
      return nullptr;
    }
    a->slot_->held = true;
    // Housekeeping only, so its result is not looked at: SessionAccount tests the expiry itself
    // and refuses an old session whose row is still there.
    a->c_->Run("DELETE FROM sessions WHERE expires < $1", {Now()});
    return a;
  }

  // A connection of its own for the history's thread. It holds no lock: the carry it writes
  // goes to the room's slot while the room's connection holds it; a lost connection fails
  // the group (the history tries it again) and connects again as the room's does.
  std::unique_ptr<Accounts> OpenAppender(std::string* error) override {
    std::unique_ptr<PgAccounts> a(new PgAccounts);
    // Keeps this store's Ready from clearing the shared `held` flag or taking locks when the
    // appender's connection drops and comes back.
    a->appender_ = true;
    a->target_ = target_;
    // Shared, not copied: when the room moves to another slot after a lost connection, the
    // appender's next carry goes to the new number.
    a->slot_ = slot_;
    a->c_ = PgConnection::Open(target_, error);
    if (!a->c_) return nullptr;
    return a;
  }

  // Hands unused nonces back and stores a carry not yet written, while the connection still
  // exists. The loop ends even when the store is down, since GiveBackNonces erases the entry
  // whether or not its statement ran.
  ~PgAccounts() override {
    while (!spins_.held.empty()) GiveBackNonces(spins_.held.begin()->first);
    if (!spins_.carryStored) WriteCarry();
  }

  AddResult Add(std::string_view name, std::string_view passwordHash, Account* added) override {
    if (!Ready()) return AddResult::kFailed;
    // The look-alike test and the insert under one lock of the names: another room on the
    // database adds nothing meanwhile.
    PgTransaction t(*c_);
    // A transaction-level lock: the server lets it go when the transaction ends, by commit or
    // rollback, so no path here has to unlock it.
    if (!t.begun() || !c_->Run("SELECT pg_advisory_xact_lock($1::int, 0)",
                               {int32_t{pg::kNameLock}})) {
      return Failed(AddResult::kFailed);
    }
    // Test and insert are one statement. A look-alike already there makes the SELECT yield no row,
    // so nothing is inserted and no id comes back; that is told apart below from a unique
    // violation, which arrives as an error.
    const PgResult r = c_->Exec(
        "INSERT INTO accounts (name, hash, created, folded, likeness)"
        " SELECT $1::text, $2::text, $3::bigint, $4::text, $5::text"
        " WHERE NOT EXISTS (SELECT 1 FROM accounts WHERE likeness = $5::text) RETURNING id",
        {name, passwordHash, Now(), NameKey(name), LookAlikeKey(name)});
    if (!r.ok()) {
      return r.state() == kUniqueViolation ? AddResult::kTaken : Failed(AddResult::kFailed);
    }
    if (r.rows() == 0) return AddResult::kTaken;
    const int64_t id = r.row(0).Int(0);
    if (!t.Commit()) return Failed(AddResult::kFailed);
    // Filled in after the commit, so a caller whose Add failed never sees an id that was not
    // stored.
    added->id = static_cast<int32_t>(id);
    added->name = std::string(name);
    return AddResult::kAdded;
  }

  // False also covers a store that could not be asked, and another room may add the name right
  // after. It is a hint for the caller; Add makes the binding test under its lock.
  bool NameTaken(std::string_view name) override {
    if (!Ready()) return false;
    const PgResult r =
        c_->Exec("SELECT 1 FROM accounts WHERE folded = $1 OR likeness = $2 LIMIT 1",
                 {NameKey(name), LookAlikeKey(name)});
    return r.ok() && r.rows() > 0;
  }

  // Matches on the folded key but answers the name as stored. A disabled account is found too,
  // with its flag set. No such account and a failed read both answer nullopt.
  std::optional<Account> Find(std::string_view name, std::string* passwordHash) override {
    if (!Ready()) return std::nullopt;
    const PgResult r = c_->Exec("SELECT id, name, hash, disabled FROM accounts WHERE folded = $1",
                                {NameKey(name)});
    if (!r.ok() || r.rows() == 0) return std::nullopt;
    const auto row = r.row(0);
    if (passwordHash) *passwordHash = row.Text(2);
    return Account{static_cast<int32_t>(row.Int(0)), row.Text(1), row.Int(3) != 0};
  }

  std::optional<Account> FindById(int32_t id) override {
    if (!Ready()) return std::nullopt;
    const PgResult r =
        c_->Exec("SELECT id, name, disabled FROM accounts WHERE id = $1", {id});
    if (!r.ok() || r.rows() == 0) return std::nullopt;
    const auto row = r.row(0);
    return Account{static_cast<int32_t>(row.Int(0)), row.Text(1), row.Int(2) != 0};
  }

  std::vector<AccountInfo> List() override {
    std::vector<AccountInfo> list;
    if (!Ready()) return list;
    const PgResult r = c_->Exec(
        "SELECT id, name, disabled, created, last_login FROM accounts ORDER BY id");
    for (int i = 0; i < r.rows(); ++i) {
      const auto row = r.row(i);
      list.push_back(AccountInfo{
          Account{static_cast<int32_t>(row.Int(0)), row.Text(1), row.Int(2) != 0}, row.Int(3),
          row.Int(4)});
    }
    return list;
  }

  // The hash changes first, then the account's sessions end, so a token obtained under the old
  // password stops working. An unknown id fails in ChangeOne and ends no session; true means both
  // statements went through.
  bool SetPassword(int32_t accountId, std::string_view passwordHash) override {
    if (!Ready()) return false;
    return ChangeOne(c_->Exec("UPDATE accounts SET hash = $2 WHERE id = $1",
                              {accountId, passwordHash})) &&
           EndSessionsOf(accountId);
  }

  // Disabling ends the sessions as well; enabling leaves them alone. SessionAccount also tests the
  // flag, so a disabled account gets no answer there even from a session that still exists.
  bool SetDisabled(int32_t accountId, bool disabled) override {
    if (!Ready()) return false;
    return ChangeOne(c_->Exec("UPDATE accounts SET disabled = $2 WHERE id = $1",
                              {accountId, int32_t{disabled ? 1 : 0}})) &&
           (!disabled || EndSessionsOf(accountId));
  }

  // The table holds the token's digest alone, so the token itself can be had only from this return
  // value; an empty string means failure. `ended` collects the digests of the sessions pushed out,
  // in the form SessionAccount puts in its Account.
  std::string NewSession(int32_t accountId, std::vector<std::string>* ended = nullptr) override {
    if (!Ready()) return {};
    const std::string token = store::RandomToken();
    if (!c_->Run("INSERT INTO sessions (digest, account, expires) VALUES ($1, $2, $3)",
                 {store::TokenDigest(token), accountId, Now() + store::kSessionSeconds})) {
      return Failed(std::string());
    }
    // The session already stands, so a failure to note the login time does not undo it.
    c_->Run("UPDATE accounts SET last_login = $2 WHERE id = $1", {accountId, Now()});
    // Ids are given in the order the sessions were added: the newest stay.
    const PgResult dropped =
        c_->Exec("DELETE FROM sessions WHERE account = $1 AND id NOT IN"
                 " (SELECT id FROM sessions WHERE account = $1 ORDER BY id DESC LIMIT $2)"
                 " RETURNING digest",
                 {accountId, int32_t{kMaxSessionsPerAccount}});
    for (int i = 0; ended != nullptr && i < dropped.rows(); ++i) {
      ended->push_back(dropped.row(i).Text(0));
    }
    return token;
  }

  std::optional<Account> SessionAccount(std::string_view token) override {
    // A token of another length is turned away without hashing it or asking the database.
    if (token.size() != 64 || !Ready()) return std::nullopt;
    std::string digest = store::TokenDigest(token);
    const PgResult r = c_->Exec(
        "SELECT a.id, a.name FROM sessions s JOIN accounts a ON a.id = s.account"
        " WHERE s.digest = $1 AND s.expires >= $2 AND a.disabled = 0",
        {digest, Now()});
    if (!r.ok() || r.rows() == 0) return std::nullopt;
    // `disabled` can be a plain false because the query lets only enabled accounts through. The
    // digest is moved out last, after the statement that needed it.
    return Account{static_cast<int32_t>(r.row(0).Int(0)), r.row(0).Text(1), false,
                   std::move(digest)};
  }

  void EndSession(std::string_view token) override {
    if (!Ready()) return;
    c_->Run("DELETE FROM sessions WHERE digest = $1", {store::TokenDigest(token)});
  }

  std::string NewDevice(int32_t accountId) override {
    if (!Ready()) return {};
    const std::string token = store::RandomToken();
    c_->Run("INSERT INTO devices (digest, account, expires) VALUES ($1, $2, $3)",
            {store::TokenDigest(token), accountId, Now() + kDeviceSeconds});
    // Drops the account's expired devices and those beyond the newest kMaxDevicesPerAccount. The
    // inner SELECT counts expired rows too, so an expired one may fill a place there and still go
    // by the first test.
    c_->Run("DELETE FROM devices WHERE account = $1 AND (expires < $3 OR id NOT IN"
            " (SELECT id FROM devices WHERE account = $1 ORDER BY id DESC LIMIT $2))",
            {accountId, int32_t{kMaxDevicesPerAccount}, Now()});
    return token;
  }

  // The token must be this very account's: a valid device of another account answers false.
  bool IsDeviceOf(std::string_view token, int32_t accountId) override {
    if (token.size() != 64 || !Ready()) return false;
    const PgResult r = c_->Exec(
        "SELECT 1 FROM devices WHERE digest = $1 AND account = $2 AND expires >= $3",
        {store::TokenDigest(token), accountId, Now()});
    return r.ok() && r.rows() > 0;
  }

  // An account that never had a refill and a failed read both answer nullopt.
  std::optional<int64_t> LastRefill(int32_t accountId) override {
    if (!Ready()) return std::nullopt;
    const PgResult r = c_->Exec("SELECT at FROM refills WHERE account = $1", {accountId});
    if (!r.ok() || r.rows() == 0) return std::nullopt;
    return r.row(0).Int(0);
  }

  bool SetLastRefill(int32_t accountId, int64_t when) override {
    if (!Ready()) return false;
    // One row per account, replaced when it exists. Failed answers the value it is given, so it
    // runs and notes the error only when the statement before it failed.
    return c_->Run("INSERT INTO refills (account, at) VALUES ($1, $2)"
                   " ON CONFLICT (account) DO UPDATE SET at = excluded.at",
                   {accountId, when}) ||
           Failed(false);
  }

  // Answers the account's current pair together with its next server seed, making whichever is
  // missing. The common case is one read without a lock; the lock is taken only when something has
  // to be written.
  std::optional<SeedPair> CurrentPair(int32_t accountId, game::SeedSource& seeds,
                                      int32_t share) override {
    if (!Ready()) return Failed(std::optional<SeedPair>());
    if (auto pair = ReadCurrentPair(accountId); pair && pair->nextServerSeed) return pair;
    // Another room may make the first pair at the same time: the account's lock keeps one.
    PgTransaction t(*c_);
    if (!t.begun() || !LockPairs(accountId)) return Failed(std::optional<SeedPair>());
    // Read again under the lock: another room may have made the pair between the first read and
    // the lock, and then its pair is used.
    std::optional<SeedPair> pair = ReadCurrentPair(accountId);
    bool ok = true;
    if (!pair) {
      const PgResult count =
          c_->Exec("SELECT COUNT(*) FROM seed_pairs WHERE account = $1", {accountId});
      if (!count.ok()) return Failed(std::optional<SeedPair>());
      // An account with no pair yet starts at number 0, and the next seed made below is then for
      // pair 1.
      const int64_t number = count.rows() == 1 ? count.row(0).Int(0) : 0;
      const game::FreshPair fresh = seeds.NewPair(accountId, static_cast<uint64_t>(number));
      SeedPair made{number, fresh.serverSeed, fresh.clientSeed, 0, 0, share, std::nullopt};
      ok = InsertPair(accountId, made);
      if (ok) pair = made;
    }
    // Reached by a pair just made and by a stored one that lacks its next seed. The seed enters
    // `pair` only once it is written.
    if (ok && pair && !pair->nextServerSeed) {
      const game::FreshPair next =
          seeds.NewPair(accountId, static_cast<uint64_t>(pair->number + 1));
      ok = WriteNextSeed(accountId, next);
      if (ok) pair->nextServerSeed = next.serverSeed;
    }
    // The pair is handed out after the commit only, so a caller never works with seeds the
    // database does not have.
    if (!ok || !pair || !t.Commit()) return Failed(std::optional<SeedPair>());
    return pair;
  }

  // Only reads: unlike CurrentPair it makes no pair and fills in no next seed.
  std::optional<SeedPair> FindCurrentPair(int32_t accountId) override {
    if (!Ready()) return Failed(std::optional<SeedPair>());
    return ReadCurrentPair(accountId);
  }

  // Serves a spin from the block of nonces held, storing a new block first when one is needed.
  // Since the row already holds the block's end, a room that dies midway leaves nonces skipped,
  // never used twice.
  std::optional<TakenSpin> TakeSpin(int32_t accountId, const SeedPair& pair, int32_t bet,
                                    int32_t share) override {
    // The refusal is decided from memory alone; its text becomes the error and no statement is
    // sent.
    if (const char* why = spins_.Refusal(accountId, pair)) {
      lastError_ = why;
      return std::nullopt;
    }
    if (spins_.NeedsBlock(accountId)) {
      // The next block, stored before any of its nonces serves a spin.
      if (!Ready()) return Failed(std::optional<TakenSpin>());
      const uint64_t end = store::SpinState::BlockEnd(pair);
      PgTransaction t(*c_);
      // The update moves the nonce only if the row still has the one this room knows and the pair
      // is not revealed. Say the nonce is 40 and the block's end 60: the row goes from 40 to 60,
      // and a second room also starting from 40 changes no row and is refused.
      bool ok = t.begun() &&
                ChangeOne(c_->Exec("UPDATE seed_pairs SET nonce = $4 WHERE account = $1"
                                   " AND number = $2 AND nonce = $3 AND revealed IS NULL",
                                   {accountId, pair.number, static_cast<int64_t>(pair.nonce),
                                    static_cast<int64_t>(end)}),
                          "the seed pair changed meanwhile");
      // In the same transaction, so the block and the carry are stored together or not at all.
      ok = ok && WriteCarry();
      if (!ok || !t.Commit()) {
        // A lost connection outranks whatever ChangeOne noted, so the caller sees that the store
        // is down and not that the pair changed.
        if (c_->lastError() == kStoreUnavailable) lastError_ = kStoreUnavailable;
        // ReadCurrentPair prefers the block in memory. Forgetting it makes the next read take the
        // nonce from the database.
        spins_.held.erase(accountId);
        return std::nullopt;
      }
      spins_.BlockStored(accountId, pair, end);
    }
    // While the block held still serves, the spin comes straight here and waits for no statement.
    return spins_.Take(accountId, bet, share);
  }

  // Moves the stored nonce back from the block's end to the next unused one. With a block up to 60
  // and 45 the next to serve, the row goes from 60 to 45, but only if it still says 60 and the
  // pair is not revealed.
  void GiveBackNonces(int32_t accountId) override {
    const auto held = spins_.held.find(accountId);
    if (held == spins_.held.end()) return;
    // Unless the pair moved on meanwhile: then the block's rest is skipped. A store that
    // cannot be reached skips it too.
    if (Ready()) {
      c_->Run("UPDATE seed_pairs SET nonce = $4 WHERE account = $1 AND number = $2"
              " AND nonce = $3 AND revealed IS NULL",
              {accountId, held->second.pair.number, static_cast<int64_t>(held->second.end),
               static_cast<int64_t>(held->second.pair.nonce)});
    }
    spins_.held.erase(held);
  }

  int32_t JackpotCarry() const override { return spins_.carry; }

  // Reveals the current pair, makes the stored next server seed the new current pair, and stores a
  // fresh next seed, all in one transaction under the account's lock. The caller may choose the
  // client seed but not the server seed. Answers the revealed pair and puts the new one in `next`.
  std::optional<SeedPair> RenewPair(int32_t accountId, game::SeedSource& seeds,
                                    const std::optional<std::string>& clientSeed, int64_t now,
                                    int32_t share, SeedPair* next, RenewRefusal* refusal,
                                    int64_t* retryAt) override {
    *refusal = RenewRefusal::kFailed;
    if (!Ready()) return Failed(std::optional<SeedPair>());
    PgTransaction t(*c_);
    if (!t.begun() || !LockPairs(accountId)) return Failed(std::optional<SeedPair>());
    std::optional<SeedPair> old = ReadCurrentPair(accountId);
    if (!old) {
      // ReadCurrentPair leaves the error empty only when there is simply no row; a failed read or
      // a damaged pair has already given its own reason.
      if (lastError_.empty()) lastError_ = "no current seed pair";
      return std::nullopt;
    }
    {
      // The renewal kMostRenewalsPerDay back, by the pairs' order (which is their reveals').
      const PgResult r = c_->Exec(
          "SELECT revealed FROM seed_pairs WHERE account = $1 AND revealed IS NOT NULL"
          " ORDER BY number DESC LIMIT 1 OFFSET $2",
          {accountId, int32_t{kMostRenewalsPerDay - 1}});
      if (!r.ok()) return Failed(std::optional<SeedPair>());
      // With a limit of 3, OFFSET 2 picks the third newest reveal; if that is less than a day old,
      // three renewals already fall within the day. `retryAt` is the second at which it is exactly
      // a day old, when this test lets the renewal through.
      if (r.rows() == 1 && r.row(0).Int(0) > now - store::kDaySeconds) {
        *refusal = RenewRefusal::kTooMany;
        *retryAt = r.row(0).Int(0) + store::kDaySeconds;
        return std::nullopt;
      }
    }
    const PgResult nextSeed =
        c_->Exec("SELECT client_seed FROM next_seeds WHERE account = $1", {accountId});
    if (!nextSeed.ok()) return Failed(std::optional<SeedPair>());
    // The new pair has to use a server seed stored earlier, so without one the renewal stops.
    // CurrentPair is the method that fills in a missing one.
    if (!old->nextServerSeed || nextSeed.rows() == 0) {
      lastError_ = "no next server seed of account " + std::to_string(accountId);
      return std::nullopt;
    }
    const std::string nextClientSeed = nextSeed.row(0).Text(0);
    // The spins made: the nonce of the next one, not the end of a block held.
    if (!c_->Run("UPDATE seed_pairs SET revealed = $3, nonce = $4"
                 " WHERE account = $1 AND number = $2",
                 {accountId, old->number, now, static_cast<int64_t>(old->nonce)})) {
      return Failed(std::optional<SeedPair>());
    }
    old->revealedAt = now;
    *next = SeedPair{old->number + 1, *old->nextServerSeed, clientSeed.value_or(nextClientSeed),
                     0, 0, share, std::nullopt};
    if (!InsertPair(accountId, *next)) return std::nullopt;
    // Two on from the old pair: when pair 4 is revealed, pair 5 becomes current and this seed is
    // kept for pair 6.
    const game::FreshPair fresh =
        seeds.NewPair(accountId, static_cast<uint64_t>(old->number + 2));
    if (!WriteNextSeed(accountId, fresh)) return std::nullopt;
    next->nextServerSeed = fresh.serverSeed;
    if (!t.Commit()) return Failed(std::optional<SeedPair>());
    // The block belongs to the pair just revealed. It goes only after the commit, so a renewal
    // that fails leaves the old pair able to serve its remaining nonces.
    spins_.held.erase(accountId);
    // This seed is now the live server seed of `next`, so the pair that is being revealed goes out
    // without it.
    old->nextServerSeed.reset();
    return old;
  }

  // Pages backwards, newest first: passing the lowest number received as `before` gives the
  // following page.
  std::vector<SeedPair> RevealedPairs(int32_t accountId, int64_t before, int limit) override {
    std::vector<SeedPair> pairs;
    if (!Ready()) return pairs;
    static const std::string sql = std::string("SELECT ") + store::kPairColumns +
                                   " FROM seed_pairs WHERE account = $1 AND number < $2"
                                   " AND revealed IS NOT NULL ORDER BY number DESC LIMIT $3";
    const PgResult r = c_->Exec(sql.c_str(), {accountId, before, int32_t{limit}});
    for (int i = 0; i < r.rows(); ++i) {
      auto row = r.row(i);
      // A row that does not read as a pair is passed over, so the list may be shorter than the
      // rows found.
      if (auto pair = store::PairFrom(row)) pairs.push_back(std::move(*pair));
    }
    return pairs;
  }

  // Deletes at most `maxRows` pairs, the longest revealed first, and answers how many went. A
  // current pair has no reveal time and is never touched. The cutoff is in seconds, where
  // PruneHistory takes milliseconds.
  std::optional<int> PrunePairs(int64_t beforeSeconds, int maxRows) override {
    if (!Ready()) return Failed(std::optional<int>());
    const PgResult r = c_->Exec(
        "DELETE FROM seed_pairs WHERE (account, number) IN (SELECT account, number"
        " FROM seed_pairs WHERE revealed IS NOT NULL AND revealed < $1 ORDER BY revealed"
        " LIMIT $2)",
        {beforeSeconds, int32_t{maxRows}});
    if (!r.ok()) return Failed(std::optional<int>());
    return static_cast<int>(r.changed());
  }

  bool AppendHistory(const std::vector<HistoryEntry>& entries) override {
    if (entries.empty()) return true;
    if (!Ready()) return Failed(false);
    PgTransaction t(*c_);
    bool ok = t.begun() && AppendRows(entries);
    // The carry after the spins decided so far goes with them.
    const bool carryWritten = ok && !spins_.carryStored;
    if (carryWritten) ok = WriteCarry();
    if (!ok || !t.Commit()) return Failed(false);
    if (carryWritten) spins_.carryStored = true;
    return true;
  }

  bool AppendHistory(const std::vector<HistoryEntry>& entries,
                     std::optional<int32_t> carry) override {
    // A carry without entries is still work to do; AppendRows then answers true without a
    // statement.
    if (entries.empty() && !carry) return true;
    if (!Ready()) return Failed(false);
    PgTransaction t(*c_);
    bool ok = t.begun() && AppendRows(entries);
    // Not while the room's connection is lost: its slot may be another room's by now, and
    // the room writes its carry itself once it holds a slot again.
    if (ok && carry && slot_->held) {
      // WriteCarry writes `spins_.carry`, so the value handed in is put there first. On an
      // appender this is its own SpinState, not the room's.
      spins_.carry = *carry;
      ok = WriteCarry();
    }
    if (!ok || !t.Commit()) return Failed(false);
    return true;
  }

  std::optional<int32_t> UnstoredCarry() const override { return spins_.UnstoredCarry(); }
  void CarryStored(int32_t carry) override { spins_.CarryStored(carry); }

  std::vector<HistoryEntry> History(int32_t accountId, int limit) override {
    std::vector<HistoryEntry> entries;
    if (!Ready()) return entries;
    const PgResult r = c_->Exec(
        "SELECT time, kind, bet, stops, win, jackpot, change, credits, nonce, pair,"
        " meter_before, meter_after FROM history WHERE account = $1 ORDER BY id DESC LIMIT $2",
        {accountId, int32_t{limit}});
    for (int i = 0; i < r.rows(); ++i) {
      entries.push_back(store::HistoryEntryFrom(r.row(i), accountId));
    }
    return entries;
  }

  std::optional<int> PruneHistory(int64_t beforeMs, int maxRows) override {
    if (!Ready()) return Failed(std::optional<int>());
    const PgResult r = c_->Exec(
        "DELETE FROM history WHERE id IN"
        " (SELECT id FROM history WHERE time < $1 ORDER BY time LIMIT $2)",
        {beforeMs, int32_t{maxRows}});
    if (!r.ok()) return Failed(std::optional<int>());
    return static_cast<int>(r.changed());
  }

  LeaseResult TakeLease(int32_t accountId) override {
    // PostgreSQL grants a session a lock it already holds and then wants one unlock for each
    // grant. Answering from the set keeps every lease to a single lock.
    if (leases_.count(accountId) != 0) return LeaseResult::kHeld;
    if (!Ready()) return Failed(LeaseResult::kFailed);
    const PgResult r = c_->Exec("SELECT pg_try_advisory_lock($1::int, $2::int)",
                                {int32_t{pg::kLeaseLock}, accountId});
    if (!r.ok() || r.rows() != 1) return Failed(LeaseResult::kFailed);
    // The try form answers at once instead of waiting, and false means another session has the
    // lock.
    if (r.row(0).Int(0) == 0) return LeaseResult::kHeld;
    leases_.insert(accountId);
    return LeaseResult::kTaken;
  }

  void GiveBackLease(int32_t accountId) override {
    // Taken off the set even when the connection is down, so that Retake does not lock the account
    // again later.
    if (leases_.erase(accountId) == 0) return;
    // A connection that is down holds no lock any more.
    if (c_->up()) {
      c_->Run("SELECT pg_advisory_unlock($1::int, $2::int)", {int32_t{pg::kLeaseLock}, accountId});
    }
  }

  // The callback runs from inside Ready, so whichever operation finds the connection back may call
  // it before its own statements.
  void SetLeaseLost(std::function<void(int32_t)> lost) override { leaseLost_ = std::move(lost); }
  bool available() const override { return c_->up(); }
  // Lets a store that is otherwise idle connect again and retake its locks; the outcome shows in
  // available() and lastError().
  void Maintain() override { Ready(); }
  std::string Where() const override { return c_->target(); }
  const std::string& lastError() const override { return lastError_; }

 private:
  PgAccounts() = default;

  // Whether the connection is up, connecting again first when it is down and its wait has
  // passed. A connection that comes back has lost the session's locks: they are taken again
  // here, before any operation runs on it (an appender holds none).
  bool Ready() {
    // Each operation starts with no error, which is how Failed and RenewPair can tell whether a
    // reason has been given during this one.
    lastError_.clear();
    if (c_->Check()) return true;
    // Cleared before connecting again, since the lock ended with the connection: an appender must
    // stop writing to a slot another room may now take.
    if (!appender_) slot_->held = false;
    if (!c_->Reconnect()) {
      lastError_ = kStoreUnavailable;
      return false;
    }
    if (!appender_) Retake();
    // The connection can drop again while the locks are being retaken, so it is tested once more.
    if (!c_->up()) {
      lastError_ = kStoreUnavailable;
      return false;
    }
    return true;
  }

  // Restores the slot first, then the carry, then the leases. It uses the connection directly,
  // because going through Ready would lead back here.
  void Retake() {
    const PgResult slot = c_->Exec("SELECT pg_try_advisory_lock($1::int, $2::int)",
                                   {int32_t{pg::kSlotLock}, int32_t{slot_->number}});
    // Leaving here keeps `held` false, so appenders go on writing history without the carry.
    if (!slot.ok()) return;
    if (slot.row(0).Int(0) == 0) {
      // Another room took the slot meanwhile: this one's carry goes to a free one.
      const int32_t carry = spins_.carry;
      if (!TakeCarrySlot()) return;
      // TakeCarrySlot loads whatever carry the free slot had stored; the room's own, which its
      // spins have been using, is put back over it.
      spins_.carry = carry;
    }
    // What an appender committed while the lock was lost went without the carry.
    spins_.carryStored = WriteCarry();
    slot_->held = true;
    // Collected first and erased afterwards, since erasing from the set inside the loop would
    // invalidate its iterator.
    std::vector<int32_t> lost;
    for (const int32_t id : leases_) {
      const PgResult r = c_->Exec("SELECT pg_try_advisory_lock($1::int, $2::int)",
                                  {int32_t{pg::kLeaseLock}, id});
      if (!r.ok()) return;
      if (r.row(0).Int(0) == 0) lost.push_back(id);
    }
    for (const int32_t id : lost) {
      leases_.erase(id);
      // The block is dropped without giving its nonces back, because another room has the account
      // now and may be using the pair.
      spins_.held.erase(id);
    }
    // Told last, when the sets no longer list the lost accounts: a callback that calls
    // GiveBackLease for one finds nothing to unlock.
    if (leaseLost_) {
      for (const int32_t id : lost) leaseLost_(id);
    }
  }

  // Tries the slots from 0 up and keeps the first whose lock is free, going on with the carry
  // stored there. With 0 and 1 held by other rooms, this one gets 2.
  bool TakeCarrySlot() {
    for (int32_t slot = 0; slot < kMostSlots; ++slot) {
      const PgResult r = c_->Exec("SELECT pg_try_advisory_lock($1::int, $2::int)",
                                  {int32_t{pg::kSlotLock}, slot});
      if (!r.ok() || r.rows() != 1) return Failed(false);
      if (r.row(0).Int(0) == 0) continue;
      slot_->number = slot;
      const PgResult carry =
          c_->Exec("SELECT carry FROM jackpot_carries WHERE slot = $1", {slot});
      if (carry.ok() && carry.rows() == 1) {
        const int64_t v = carry.row(0).Int(0);
        // A stored value outside 0 to kCarryUnit - 1 is ignored, as is a slot without a row; the
        // carry in memory then stays as it was.
        if (v >= 0 && v < game::kCarryUnit) spins_.carry = static_cast<int32_t>(v);
      }
      return true;
    }
    lastError_ = "every slot is held";
    return false;
  }

  // Runs in the caller's transaction if there is one, so success does not yet mean the carry is
  // kept. That is why it leaves `carryStored` to its callers; Retake, with no transaction open,
  // can take the result as it is.
  bool WriteCarry() {
    return c_->Run("INSERT INTO jackpot_carries (slot, carry) VALUES ($1, $2)"
                   " ON CONFLICT (slot) DO UPDATE SET carry = excluded.carry",
                   {int32_t{slot_->number}, spins_.carry}) ||
           Failed(false);
  }

  // Call it only inside a transaction: the lock lasts until that ends, and outside one the server
  // would release it as soon as this statement finished. Only work on the same account's pairs
  // waits.
  bool LockPairs(int32_t accountId) {
    return c_->Run("SELECT pg_advisory_xact_lock($1::int, $2::int)",
                   {int32_t{pg::kPairLock}, accountId});
  }

  // Answers from the block held when that knows its next seed, else from the database. When the
  // account has no pair, nullopt comes without an error; a failed read or damaged row sets one.
  std::optional<SeedPair> ReadCurrentPair(int32_t accountId) {
    const auto held = spins_.held.find(accountId);
    if (held != spins_.held.end() && held->second.pair.nextServerSeed) return held->second.pair;
    static const std::string sql = std::string("SELECT ") + store::kPairColumns +
                                   ", (SELECT server_seed FROM next_seeds WHERE account = $1)"
                                   " FROM seed_pairs WHERE account = $1 AND revealed IS NULL"
                                   " ORDER BY number DESC LIMIT 1";
    const PgResult r = c_->Exec(sql.c_str(), {accountId});
    if (!r.ok()) return Failed(std::optional<SeedPair>());
    if (r.rows() == 0) return std::nullopt;
    auto row = r.row(0);
    auto pair = store::PairFrom(row);
    // Column 6 is the next seed, placed after the six of kPairColumns, so a column added there
    // shifts this index. A missing next seed is allowed and left unset, but one that does not
    // parse makes the whole pair count as damaged.
    if (pair && !row.IsNull(6)) {
      pair->nextServerSeed = game::SeedFromHex(row.Text(6));
      if (!pair->nextServerSeed) pair.reset();
    }
    if (!pair) lastError_ = "a damaged seed pair of account " + std::to_string(accountId);
    // The stored nonce is the end of the block this room holds.
    if (pair && held != spins_.held.end() && held->second.pair.number == pair->number) {
      // If the row says 60 and this room has served up to 44, the pair goes out with 45, so the
      // rest of the block is still used.
      pair->nonce = held->second.pair.nonce;
    }
    return pair;
  }

  bool InsertPair(int32_t accountId, const SeedPair& pair) {
    return c_->Run("INSERT INTO seed_pairs (account, number, server_seed, client_seed, nonce,"
                   " share) VALUES ($1, $2, $3, $4, $5, $6)",
                   {accountId, pair.number, game::SeedHex(pair.serverSeed), pair.clientSeed,
                    static_cast<int64_t>(pair.nonce), pair.share}) ||
           Failed(false);
  }

  // Overwrites the account's single row, so the seed it held must already have gone into a pair;
  // RenewPair inserts that pair first.
  bool WriteNextSeed(int32_t accountId, const game::FreshPair& fresh) {
    return c_->Run("INSERT INTO next_seeds (account, server_seed, client_seed)"
                   " VALUES ($1, $2, $3) ON CONFLICT (account) DO UPDATE"
                   " SET server_seed = excluded.server_seed, client_seed = excluded.client_seed",
                   {accountId, game::SeedHex(fresh.serverSeed), fresh.clientSeed}) ||
           Failed(false);
  }

  bool EndSessionsOf(int32_t accountId) {
    return c_->Run("DELETE FROM sessions WHERE account = $1", {accountId}) || Failed(false);
  }

  // An UPDATE that must change exactly one row.
  bool ChangeOne(const PgResult& r, const char* notChanged = "no such account") {
    if (!r.ok()) return Failed(false);
    // The statement itself succeeded, so the connection has no error to report and the reason is
    // set here.
    if (r.changed() != 1) {
      lastError_ = notChanged;
      return false;
    }
    return true;
  }

  // Notes the connection's error; answers `v`.
  template <typename T>
  T Failed(T v) {
    // Keeps a more exact reason given earlier in the operation, such as ChangeOne's, unless the
    // connection is down, which then matters more.
    if (lastError_.empty() || !c_->up()) lastError_ = c_->lastError();
    return v;
  }

  // The rows of a group, in one statement, in the transaction begun.
  bool AppendRows(const std::vector<HistoryEntry>& entries) {
    if (entries.empty()) return true;
    // Its columns as arrays.
    ArrayText time, account, kind, bet, stops, win, jackpot, change, credits, nonce, pair,
        before, after;
    // Each entry adds exactly one element to every array, so position i is the same entry in all
    // of them. unnest would fill a shorter array with nulls, and it pairs arrays with columns by
    // order alone: a new column needs its place in the column list, the casts and the parameters
    // alike.
    for (const HistoryEntry& e : entries) {
      time.Add(e.timeMs);
      account.Add(int64_t{e.accountId});
      kind.Add(int64_t{static_cast<int>(e.kind)});
      bet.Add(int64_t{e.bet});
      // Entries other than spins add an empty quoted text, which keeps this array in step with the
      // others.
      stops.AddQuoted(e.kind == HistoryEntry::Kind::kSpin ? store::StopsText(e.stops)
                                                          : std::string());
      win.Add(e.win);
      jackpot.Add(int64_t{e.jackpotWon ? 1 : 0});
      change.Add(e.change);
      credits.Add(int64_t{e.credits});
      nonce.Add(e.nonce ? std::optional<int64_t>(static_cast<int64_t>(*e.nonce)) : std::nullopt);
      // Absent values go in as NULL; the ON CONFLICT clause below covers only rows in which both
      // nonce and pair are set.
      pair.Add(e.pair);
      before.Add(e.meterBefore);
      after.Add(e.meterAfter);
    }
    // A group tried again after a commit whose answer was lost adds no spin twice.
    return c_->Run("INSERT INTO history (time, account, kind, bet, stops, win, jackpot, change,"
                   " credits, nonce, pair, meter_before, meter_after)"
                   " SELECT * FROM unnest($1::bigint[], $2::int[], $3::int[], $4::int[],"
                   " $5::text[], $6::bigint[], $7::int[], $8::bigint[], $9::int[],"
                   " $10::bigint[], $11::bigint[], $12::bigint[], $13::bigint[])"
                   " ON CONFLICT (account, pair, nonce)"
                   " WHERE nonce IS NOT NULL AND pair IS NOT NULL DO NOTHING",
                   {time.Done(), account.Done(), kind.Done(), bet.Done(), stops.Done(),
                    win.Done(), jackpot.Done(), change.Done(), credits.Done(), nonce.Done(),
                    pair.Done(), before.Done(), after.Done()});
  }

  std::string target_;  // unmasked: the appender's connection
  bool appender_ = false;
  std::unique_ptr<PgConnection> c_;
  // The nonce blocks held and the room's carry.
  store::SpinState spins_;
  // The accounts whose lease this store has taken. It outlives a lost connection, since it is the
  // list Retake works from.
  std::set<int32_t> leases_;
  std::function<void(int32_t)> leaseLost_;
  // The room's: its appenders see where its carry goes.
  std::shared_ptr<CarrySlot> slot_;
  std::string lastError_;
};

// The operators' side, on a connection of its own. It holds no advisory locks, so coming back
// after a lost connection takes no more than connecting.
class PgOperatorRecords final : public OperatorRecords {
 public:
  static std::unique_ptr<PgOperatorRecords> Open(const std::string& target, std::string* error) {
    std::unique_ptr<PgOperatorRecords> r(new PgOperatorRecords);
    r->c_ = PgConnection::Open(target, error);
    if (!r->c_) return nullptr;
    if (!pg::Migrate(*r->c_, error)) {
      *error = "cannot set up the operators' tables at " + r->c_->target() + ": " + *error;
      return nullptr;
    }
    return r;
  }

  // A store that cannot be asked answers false, so no one counts as an operator on the strength of
  // a failed read.
  bool IsOperator(int32_t accountId) override {
    if (!Ready()) return false;
    const PgResult r = c_->Exec("SELECT 1 FROM operators WHERE account = $1", {accountId});
    return r.ok() && r.rows() > 0;
  }

  // Granting again succeeds and keeps the first `since`.
  bool Grant(int32_t accountId) override {
    if (!Ready()) return false;
    return c_->Run("INSERT INTO operators (account, since) VALUES ($1, $2)"
                   " ON CONFLICT (account) DO NOTHING",
                   {accountId, Now()}) ||
           Failed();
  }

  // The return value says whether the statement ran, and `was` whether the account had been an
  // operator; `was` is set only on success.
  bool Revoke(int32_t accountId, bool* was) override {
    if (!Ready()) return false;
    const PgResult r = c_->Exec("DELETE FROM operators WHERE account = $1", {accountId});
    if (!r.ok()) return Failed();
    *was = r.changed() > 0;
    return true;
  }

  std::vector<int32_t> Operators() override {
    std::vector<int32_t> ids;
    if (!Ready()) return ids;
    const PgResult r = c_->Exec("SELECT account FROM operators ORDER BY account");
    for (int i = 0; i < r.rows(); ++i) ids.push_back(static_cast<int32_t>(r.row(i).Int(0)));
    return ids;
  }

  // Taken by value so that the time can be filled in here: a `timeMs` of 0 is replaced by the
  // present moment in milliseconds.
  bool Audit(AuditEntry entry) override {
    if (!Ready()) return false;
    if (entry.timeMs == 0) {
      entry.timeMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    }
    return c_->Run("INSERT INTO audit (time, operator, operator_name, action, target, detail,"
                   " address) VALUES ($1, $2, $3, $4, $5, $6, $7)",
                   {entry.timeMs, entry.operatorId, entry.operatorName, entry.action,
                    entry.target, entry.detail, entry.address}) ||
           Failed();
  }

  std::vector<AuditEntry> RecentAudit(int limit) override {
    std::vector<AuditEntry> entries;
    if (!Ready()) return entries;
    const PgResult r = c_->Exec(
        "SELECT id, time, operator, operator_name, action, target, detail, address"
        " FROM audit ORDER BY id DESC LIMIT $1",
        {int32_t{limit}});
    for (int i = 0; i < r.rows(); ++i) {
      const auto s = r.row(i);
      // Filled by position, so the SELECT's columns must stay in the order of AuditEntry's fields.
      entries.push_back({s.Int(0), s.Int(1), static_cast<int32_t>(s.Int(2)), s.Text(3),
                         s.Text(4), s.Text(5), s.Text(6), s.Text(7)});
    }
    return entries;
  }

  const std::string& lastError() const override { return lastError_; }

 private:
  PgOperatorRecords() = default;
  bool Ready() {
    lastError_.clear();
    if (c_->Check() || c_->Reconnect()) return true;
    lastError_ = kStoreUnavailable;
    return false;
  }
  bool Failed() {
    lastError_ = c_->lastError();
    return false;
  }
  std::unique_ptr<PgConnection> c_;
  std::string lastError_;
};

}  // namespace

std::unique_ptr<Accounts> OpenPgAccounts(const std::string& target, std::string* error) {
  return PgAccounts::Open(target, error);
}

std::unique_ptr<OperatorRecords> OpenPgOperatorRecords(const std::string& target,
                                                       std::string* error) {
  return PgOperatorRecords::Open(target, error);
}

}  // namespace slothost::room
