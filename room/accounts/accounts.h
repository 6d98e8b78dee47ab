// Players' accounts and login sessions, their seed pairs, refills and history: the interface
// of the accounts' store, with two stores behind it: SQLite in the data directory
// (accounts.db, sqlite_accounts.h), the embedded default, and a PostgreSQL server that rooms
// on several machines share (pg_accounts.h). Every statement of either takes its values as
// bound parameters. Passwords are stored only as Argon2id hashes (libsodium's
// crypto_pwhash_str format); session tokens only as their BLAKE2b digest. Used on the room
// thread only, but for an appender (OpenAppender) on the history's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "game/economy.h"
#include "game/fairness.h"
#include "game/rules.h"

namespace slothost::room {

struct Account {
  int32_t id = 0;
  std::string name;
  bool disabled = false;  // a disabled account cannot log in
  // The session the account was found by (the digest of its token), empty when it was not
  // found by a session.
  std::string session;
};

// An account as the operator's list shows it.
struct AccountInfo {
  Account account;
  int64_t created = 0;    // Unix seconds
  int64_t lastLogin = 0;  // Unix seconds of the last session started; 0: never
};

// One entry of an account's history: a spin the room decided, a refill, or a change of the
// balance by the operator's hand. `timeMs` is milliseconds since 1970 (UTC).
struct HistoryEntry {
  enum class Kind { kSpin = 0, kRefill = 1, kCredit = 2 };
  int64_t timeMs = 0;
  int32_t accountId = 0;
  Kind kind = Kind::kSpin;
  // A spin's bet, stops, win (the jackpot included) and whether it won the jackpot.
  int32_t bet = 0;
  game::Stops stops{};
  int64_t win = 0;
  bool jackpotWon = false;
  // A refill's or a credit's change of the balance (negative when credits were taken).
  int64_t change = 0;
  int32_t credits = 0;  // the balance after it
  std::optional<uint64_t> nonce;  // the spin's nonce of its seed pair
  std::optional<int64_t> pair;    // the number of that seed pair
  // A spin's meter: before the spin (without its feed) and after it (fed, or reset when the
  // spin won it); none for a spin recorded before the room kept them.
  std::optional<int64_t> meterBefore;
  std::optional<int64_t> meterAfter;
};

// One seed pair of an account (game/fairness.h). `number` counts the account's pairs from 0;
// `nonce` is the nonce of the pair's next spin (for a revealed pair, the spins made with it);
// `revealedAt` is the time of the reveal (seconds since 1970), 0 while the pair is current.
// `share` is the JACKPOTSHARE of the rules the pair's spins are played by, fixed when the
// pair became current (none for a pair of a room that did not keep it). A current pair also
// carries the server seed committed for the account's next pair, drawn before any client
// seed it may be played with was known.
struct SeedPair {
  int64_t number = 0;
  game::ServerSeed serverSeed{};
  std::string clientSeed;
  uint64_t nonce = 0;
  int64_t revealedAt = 0;
  std::optional<int32_t> share;
  std::optional<game::ServerSeed> nextServerSeed;
};

// A nonce taken for a spin, and the spin's feed of the meter from the room's carry.
struct TakenSpin {
  uint64_t nonce = 0;
  int32_t carryBefore = 0;  // the carry before the spin (game/economy.h)
  game::Feed feed;          // the whole credits the bet feeds, and the carry after it
};

// The error of every operation while the accounts' server cannot be reached, and what a
// player is told then.
inline constexpr const char* kStoreUnavailable =
    "The accounts database is unavailable, try again";

// Why a renewal of a pair did not happen.
enum class RenewRefusal { kFailed, kTooMany };

class Accounts {
 public:
  // The embedded store: the SQLite database at `path`.
  static std::unique_ptr<Accounts> Open(const std::filesystem::path& path, std::string* error);
  // A second connection to this store for a thread that appends the history beside this
  // one's work (SpinHistory): its AppendHistory takes the carry to store in this room's
  // slot. Nothing else of it is for use. Null (and *error set) when the store cannot be
  // reached again. It is closed before this one.
  virtual std::unique_ptr<Accounts> OpenAppender(std::string* error) = 0;
  virtual ~Accounts() = default;
  Accounts(const Accounts&) = delete;
  Accounts& operator=(const Accounts&) = delete;

  // The rule for a new name (sign-up, adduser): 1 to 40 characters of Windows-1252 (the
  // module's code page), each one visible or a space: no control character (C0, DEL, C1), no
  // soft hyphen, no no-break space, none of the bytes the code page leaves undefined; no
  // space at either end and never two in a row. What the name breaks, or nullopt.
  static std::optional<std::string> NameProblem(std::string_view name);
  static bool ValidName(std::string_view name) { return !NameProblem(name); }
  // Whether an account can have `name`: the looser rule of the names made before this one
  // (printable Windows-1252, 1 to 40 characters, no blank at either end), which logins,
  // names looked up and the failure tables take.
  static bool PossibleName(std::string_view name);
  // The text a refused name is answered with.
  static constexpr const char* kNameRule =
      "A name has 1 to 40 visible characters of Windows-1252, with single spaces between words";
  // A password has 6 to 1024 bytes.
  static bool ValidPassword(std::string_view password);

  enum class AddResult { kAdded, kTaken, kFailed };
  // Adds an account; names are unique without regard to letter case, by the case pairs of
  // the module's lstrcmpi (NameKey), and by what they look like (LookAlikeKey): a name
  // that renders like one in use is taken. Accounts made before the look-alike rule keep
  // their names, even two that look alike.
  virtual AddResult Add(std::string_view name, std::string_view passwordHash, Account* added) = 0;
  // Whether a new account could not have `name`: an account has its NameKey or its
  // LookAlikeKey.
  virtual bool NameTaken(std::string_view name) = 0;
  // The account of `name` (any letter case) and its password hash.
  virtual std::optional<Account> Find(std::string_view name, std::string* passwordHash) = 0;
  virtual std::optional<Account> FindById(int32_t id) = 0;

  // Live sessions an account keeps at most; a new one ends the oldest beyond that.
  static constexpr int kMaxSessionsPerAccount = 8;

  // Every account, by id.
  virtual std::vector<AccountInfo> List() = 0;
  // Replaces the password hash and ends every session of the account. False when the
  // account does not exist or the write failed.
  virtual bool SetPassword(int32_t accountId, std::string_view passwordHash) = 0;
  // Disables or enables the account; disabling ends its sessions. False as SetPassword.
  virtual bool SetDisabled(int32_t accountId, bool disabled) = 0;

  // Starts a session for the account and notes the login time; returns the token for the
  // cookie, or an empty text (with lastError) when the session could not be stored. The
  // sessions it ends beyond kMaxSessionsPerAccount are added to `ended` (their digests, as
  // in Account::session) when it is given.
  virtual std::string NewSession(int32_t accountId, std::vector<std::string>* ended = nullptr) = 0;
  virtual std::optional<Account> SessionAccount(std::string_view token) = 0;
  virtual void EndSession(std::string_view token) = 0;

  // Devices: a browser that logged in to the account gets a device token (a cookie of a
  // year), and keeps logging in while others' failures lock the name out. An account keeps
  // the newest kMaxDevicesPerAccount; the tokens are stored as their digest only.
  static constexpr int kMaxDevicesPerAccount = 8;
  static constexpr int64_t kDeviceSeconds = 365LL * 24 * 3600;
  virtual std::string NewDevice(int32_t accountId) = 0;
  // Whether `token` is a live device token of the account.
  virtual bool IsDeviceOf(std::string_view token, int32_t accountId) = 0;

  // When the account last had a refill of credits (seconds since 1970), if ever.
  virtual std::optional<int64_t> LastRefill(int32_t accountId) = 0;
  // Records a refill at `when`; false (with lastError) when it could not be stored.
  virtual bool SetLastRefill(int32_t accountId, int64_t when) = 0;

  // Renewals of an account's pair within any 24 hours, at most.
  static constexpr int kMostRenewalsPerDay = 100;

  // The account's current seed pair with its committed next server seed. An account without
  // a pair gets its first one (number 0, played with `share`) and the next server seed
  // (number 1) from `seeds`; a current pair without a next seed gets one. Nullopt (with
  // lastError) when they cannot be read or stored.
  virtual std::optional<SeedPair> CurrentPair(int32_t accountId, game::SeedSource& seeds, int32_t share) = 0;
  // The account's current pair without making one.
  virtual std::optional<SeedPair> FindCurrentPair(int32_t accountId) = 0;
  // Nonces a room reserves for an account at once (see TakeSpin).
  static constexpr uint64_t kNonceBlock = 64;
  // Takes the nonce `pair.nonce` of the current pair for a spin of `bet` and feeds the meter
  // the bet's share (`share`) from this room's carry. Nonces are stored a block ahead: the
  // first spin of a block stores the pair's nonce kNonceBlock further on (with the carry) in
  // one transaction, and the block's other spins take theirs from memory, so a room that
  // stops without giving the block back skips its unused nonces and never derives two spins
  // from one. The carry is stored with the history (AppendHistory), with a block, and when
  // the accounts close. Nullopt (with lastError) unless `pair` is still current with that
  // nonce.
  virtual std::optional<TakenSpin> TakeSpin(int32_t accountId, const SeedPair& pair, int32_t bet,
                                    int32_t share) = 0;
  // Stores the nonce of the account's next spin in place of its block's end, and forgets the
  // block: the account leaves this room, and another one goes on at that nonce.
  virtual void GiveBackNonces(int32_t accountId) = 0;
  // This room's carry of the meter (0 when none was kept yet). Each process on the file
  // keeps a carry of its own, in a slot it holds while it runs (the lowest free one), so
  // that two rooms never overwrite each other's.
  virtual int32_t JackpotCarry() const = 0;
  // Ends the current pair at `now`: the committed next server seed becomes the current pair
  // (number + 1), with `clientSeed` or, without one, the client seed drawn with it, played by
  // `share`; a new next server seed comes from `seeds`; in one transaction. Answers the
  // revealed pair and sets `*next` to the new current one. Refused with kTooMany (and
  // `*retryAt`, when the next renewal is possible) after kMostRenewalsPerDay renewals within
  // the last 24 hours; kFailed (with lastError) when the account has no current pair or the
  // change cannot be stored.
  virtual std::optional<SeedPair> RenewPair(int32_t accountId, game::SeedSource& seeds,
                                    const std::optional<std::string>& clientSeed, int64_t now,
                                    int32_t share, SeedPair* next, RenewRefusal* refusal,
                                    int64_t* retryAt) = 0;
  // The account's revealed pairs numbered below `before`, the latest first, at most `limit`.
  virtual std::vector<SeedPair> RevealedPairs(int32_t accountId, int64_t before, int limit) = 0;
  // Deletes at most `maxRows` pairs revealed before `beforeSeconds` (seconds since 1970),
  // without waiting for a locked database; how many, or nullopt (with lastError).
  virtual std::optional<int> PrunePairs(int64_t beforeSeconds, int maxRows) = 0;

  // Appends the entries to the history, in one transaction. The write does not wait for
  // a database another connection holds locked: false (with lastError) at once, and nothing
  // of the entries is stored.
  virtual bool AppendHistory(const std::vector<HistoryEntry>& entries) = 0;
  // The same on an appender (OpenAppender), with the room's carry to store with the entries
  // when given one; this one waits for a locked database as long as the other statements.
  virtual bool AppendHistory(const std::vector<HistoryEntry>& entries,
                             std::optional<int32_t> carry) = 0;
  // This room's carry while the store lacks it, to be written with the history.
  virtual std::optional<int32_t> UnstoredCarry() const = 0;
  // An appender committed `carry`: the store has the carry unless it changed since.
  virtual void CarryStored(int32_t carry) = 0;
  // The account's last `limit` entries, the latest first.
  virtual std::vector<HistoryEntry> History(int32_t accountId, int limit) = 0;
  // Deletes at most `maxRows` entries older than `beforeMs`, without waiting for a locked
  // database; how many, or nullopt (with lastError) when the delete failed.
  virtual std::optional<int> PruneHistory(int64_t beforeMs, int maxRows) = 0;

  // The lease of an account on the store itself, beside the score file's: taken when the
  // account starts to play in this room and given back when it leaves. A store shared by
  // rooms on several machines holds it for as long as this room's connection lives; the
  // embedded store has none (the score file's lease is the only one).
  enum class LeaseResult { kTaken, kHeld, kFailed };
  virtual LeaseResult TakeLease(int32_t accountId) {
    (void)accountId;
    return LeaseResult::kTaken;
  }
  virtual void GiveBackLease(int32_t accountId) { (void)accountId; }
  // Called with each account whose lease was lost (the store's server restarted, and another
  // room has the account now): the room closes its games.
  virtual void SetLeaseLost(std::function<void(int32_t accountId)> lost) { (void)lost; }
  // Whether the store can be reached now; a store that lost its server tries again to reach
  // it at Maintain, which the room calls about twice a second.
  virtual bool available() const { return true; }
  virtual void Maintain() {}
  // Where the accounts are, as the log may show it (a password masked).
  virtual std::string Where() const = 0;

  virtual const std::string& lastError() const = 0;

 protected:
  Accounts() = default;
};

}  // namespace slothost::room
