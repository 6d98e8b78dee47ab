// The embedded accounts' store: SQLite, in accounts.db in the data directory, its statements
// kept compiled (sqlite_statement.h) and its log's checkpoints on a thread of their own
// (wal_checkpointer.h). Rooms on one machine may share the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "room/accounts/accounts.h"
#include "room/accounts/sqlite_statement.h"
#include "room/accounts/store_rows.h"

// Serves accounts, sessions, seed pairs and spin history through the Accounts interface, over one
// SQLite connection per object. Open is the way in, as the constructor is private. Spins work on
// state held in memory in spins_, the nonce blocks and the jackpot carry; the carry can be stored
// along with a group of history entries, after which CarryStored marks it as stored.
struct sqlite3;

namespace slothost::room {

class WalCheckpointer;

class SqliteAccounts final : public Accounts {
 public:
  static std::unique_ptr<SqliteAccounts> Open(const std::filesystem::path& path,
                                              std::string* error);
  // The statement cache has no lock, so a thread that commits history works on this second object
  // instead of sharing the room's.
  std::unique_ptr<Accounts> OpenAppender(std::string* error) override;
  // Defined out of line because WalCheckpointer is incomplete here, and unique_ptr needs the full
  // type to delete it.
  ~SqliteAccounts() override;

  AddResult Add(std::string_view name, std::string_view passwordHash, Account* added) override;
  bool NameTaken(std::string_view name) override;
  std::optional<Account> Find(std::string_view name, std::string* passwordHash) override;
  std::optional<Account> FindById(int32_t id) override;
  std::vector<AccountInfo> List() override;
  bool SetPassword(int32_t accountId, std::string_view passwordHash) override;
  bool SetDisabled(int32_t accountId, bool disabled) override;
  std::string NewSession(int32_t accountId, std::vector<std::string>* ended = nullptr) override;
  std::optional<Account> SessionAccount(std::string_view token) override;
  void EndSession(std::string_view token) override;
  std::string NewDevice(int32_t accountId) override;
  bool IsDeviceOf(std::string_view token, int32_t accountId) override;
  std::optional<int64_t> LastRefill(int32_t accountId) override;
  bool SetLastRefill(int32_t accountId, int64_t when) override;
  std::optional<SeedPair> CurrentPair(int32_t accountId, game::SeedSource& seeds,
                                      int32_t share) override;
  std::optional<SeedPair> FindCurrentPair(int32_t accountId) override;
  std::optional<TakenSpin> TakeSpin(int32_t accountId, const SeedPair& pair, int32_t bet,
                                    int32_t share) override;
  void GiveBackNonces(int32_t accountId) override;
  // With a bet of 10 and a share of 3 a spin adds 30, and the carry is the remainder by 100: 99
  // spins make 2970 and leave 70.
  int32_t JackpotCarry() const override { return spins_.carry; }
  std::optional<SeedPair> RenewPair(int32_t accountId, game::SeedSource& seeds,
                                    const std::optional<std::string>& clientSeed, int64_t now,
                                    int32_t share, SeedPair* next, RenewRefusal* refusal,
                                    int64_t* retryAt) override;
  std::vector<SeedPair> RevealedPairs(int32_t accountId, int64_t before, int limit) override;
  // Takes its bound in seconds, while PruneHistory takes milliseconds; mixing them up puts the
  // bound off by a factor of 1000.
  std::optional<int> PrunePairs(int64_t beforeSeconds, int maxRows) override;
  bool AppendHistory(const std::vector<HistoryEntry>& entries) override;
  bool AppendHistory(const std::vector<HistoryEntry>& entries,
                     std::optional<int32_t> carry) override;
  std::optional<int32_t> UnstoredCarry() const override { return spins_.UnstoredCarry(); }
  void CarryStored(int32_t carry) override { spins_.CarryStored(carry); }
  std::vector<HistoryEntry> History(int32_t accountId, int limit) override;
  // Deletes at most `maxRows` entries a call and returns how many went, so 25 old entries at 10 a
  // call give 10, 10, 5, then 0.
  std::optional<int> PruneHistory(int64_t beforeMs, int maxRows) override;
  std::string Where() const override { return path_.string(); }
  const std::string& lastError() const override { return lastError_; }

 private:
  SqliteAccounts() = default;
  bool Exec(const char* sql);
  bool AddNameKeys();
  bool AddLookAlikeKeys();
  bool HasColumn(const char* table, const char* column);
  bool EndSessionsOf(int32_t accountId);
  bool InsertPair(int32_t accountId, const SeedPair& pair);
  std::optional<SeedPair> ReadCurrentPair(int32_t accountId);
  bool WriteNextSeed(int32_t accountId, const game::FreshPair& fresh);
  // Rooms sharing the file need a slot each, or one room's carry would overwrite another's.
  bool TakeCarrySlot(const std::filesystem::path& path);
  bool WriteCarry();
  bool AppendRows(const std::vector<HistoryEntry>& entries);
  std::filesystem::path path_;
  // A raw pointer, closed by hand: the destructor's body runs before members are destroyed, so it
  // must itself drop checkpointer_ and clear statements_ before closing.
  sqlite3* db_ = nullptr;
  // Finalized before db_ closes.
  StatementCache statements_;
  // Takes the log's checkpoints off the thread that writes; gone before db_ closes.
  std::unique_ptr<WalCheckpointer> checkpointer_;
  // The nonce blocks held and the room's carry; the carry's slot and the lock that holds it.
  store::SpinState spins_;
  int carrySlot_ = 0;
  int carryLock_ = -1;
  std::string lastError_;
};

}  // namespace slothost::room
