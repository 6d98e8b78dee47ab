/*
 * Opens the accounts, then the operator records, from one SQLite file or one PostgreSQL setting,
 * and stops at the first failure.
 */
#include "room/accounts/account_store.h"

#include "room/accounts/pg_accounts.h"

namespace slothost::room {

bool OpenAccountStore(const std::string& setting, const std::filesystem::path& dataDir,
                      AccountStore* store, std::string* error) {
  if (setting.empty()) {
    store->accounts = Accounts::Open(dataDir / "accounts.db", error);
    // Comes second: Accounts::Open has by then created the file with mode 0600.
    if (store->accounts) store->operators = OperatorRecords::Open(dataDir / "accounts.db", error);
  } else {
    store->accounts = OpenPgAccounts(setting, error);
    if (store->accounts) store->operators = OpenPgOperatorRecords(setting, error);
  }
  // When only the operator records fail, store->accounts stays set, so callers must go by the
  // result.
  return store->accounts && store->operators;
}

}  // namespace slothost::room
