// The accounts' store that the setting ACCOUNTS of [Room] names: accounts.db in the data
// directory (SQLite, the default), or a PostgreSQL server.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "room/accounts/accounts.h"
#include "room/accounts/operator_records.h"

namespace slothost::room {

struct AccountStore {
  std::unique_ptr<Accounts> accounts;
  std::unique_ptr<OperatorRecords> operators;
};

// `setting`: empty for accounts.db in `dataDir`, else a PostgreSQL server's connection text.
// False (with `error`, which never holds a password) when either part cannot be opened.
bool OpenAccountStore(const std::string& setting, const std::filesystem::path& dataDir,
                      AccountStore* store, std::string* error);

}  // namespace slothost::room
