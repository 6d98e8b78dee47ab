// The accounts' store a test runs against: SQLite in the test's directory, or a fresh
// database on the binary's PostgreSQL server (pg_test_server.h). A suite of cases that hold
// for both is instantiated with kBothStores.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "room/accounts/accounts.h"
#include "room/accounts/operator_records.h"
#include "room/accounts/pg_accounts.h"
#include "room/accounts/testing/pg_test_server.h"

namespace slothost::room::testing {

enum class Store { kSqlite, kPostgres };

inline const auto kBothStores = ::testing::Values(Store::kSqlite, Store::kPostgres);

inline std::string StoreName(const ::testing::TestParamInfo<Store>& info) {
  return info.param == Store::kSqlite ? "Sqlite" : "Postgres";
}

class TestStore {
 public:
  // Makes the store for a test in `dir`: false (with `why`, the reason to skip) when a
  // PostgreSQL server cannot run here.
  bool Make(Store store, const std::filesystem::path& dir, std::string* why) {
    store_ = store;
    path_ = dir / "accounts.db";
    if (store_ == Store::kSqlite) return true;
    server_ = PgTestServer::Shared(why);
    if (server_ == nullptr) return false;
    target_ = server_->NewDatabase();
    return true;
  }
  std::unique_ptr<Accounts> Open(std::string* error) const {
    return store_ == Store::kSqlite ? Accounts::Open(path_, error)
                                    : OpenPgAccounts(target_, error);
  }
  std::unique_ptr<OperatorRecords> OpenOperators(std::string* error) const {
    return store_ == Store::kSqlite ? OperatorRecords::Open(path_, error)
                                    : OpenPgOperatorRecords(target_, error);
  }
  Store store() const { return store_; }
  // The setting ACCOUNTS of a room on this store (empty: accounts.db).
  std::string setting() const { return store_ == Store::kSqlite ? std::string() : target_; }
  PgTestServer* server() const { return server_; }

 private:
  Store store_ = Store::kSqlite;
  std::filesystem::path path_;
  PgTestServer* server_ = nullptr;
  std::string target_;
};

}  // namespace slothost::room::testing
