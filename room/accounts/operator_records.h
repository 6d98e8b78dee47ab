// Who may use the operator's page, and the audit log of what operators did there: two tables
// of the accounts' store (accounts.db, or the PostgreSQL database of pg_accounts.h), kept
// beside the accounts and their history, on a connection of their own. Used on the room thread only, or by one command of the command
// line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace slothost::room {

// One operator action: who (the operator's account), what (the action and its target, an
// account's name or a backup's folder, with its details), when (milliseconds since 1970,
// UTC) and from where (the client's address; "console" or "command line" off the page).
struct AuditEntry {
  int64_t id = 0;
  int64_t timeMs = 0;
  int32_t operatorId = 0;  // 0: not an account (the console, the command line)
  std::string operatorName;
  std::string action;
  std::string target;
  std::string detail;
  std::string address;
};

class OperatorRecords {
 public:
  // The embedded store's records: two tables of the SQLite database at `path`.
  static std::unique_ptr<OperatorRecords> Open(const std::filesystem::path& path,
                                               std::string* error);
  virtual ~OperatorRecords() = default;
  OperatorRecords(const OperatorRecords&) = delete;
  OperatorRecords& operator=(const OperatorRecords&) = delete;

  virtual bool IsOperator(int32_t accountId) = 0;
  // Makes the account an operator; true when it is one afterwards.
  virtual bool Grant(int32_t accountId) = 0;
  // Ends the account's right to the operator's page; `*was` tells whether it had it.
  virtual bool Revoke(int32_t accountId, bool* was) = 0;
  // The operators' account ids, in increasing order.
  virtual std::vector<int32_t> Operators() = 0;

  // Appends the entry (its time is now when it has none); false (with lastError) when it
  // could not be stored.
  virtual bool Audit(AuditEntry entry) = 0;
  // The last `limit` entries, the latest first.
  virtual std::vector<AuditEntry> RecentAudit(int limit) = 0;

  virtual const std::string& lastError() const = 0;

 protected:
  OperatorRecords() = default;
};

}  // namespace slothost::room
