// Who may use the operator's page, and the audit log of what operators did there: two tables
// of the accounts database (accounts.db), kept beside the accounts and their history, on a
// connection of their own. Used on the room thread only, or by one command of the command
// line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;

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
  static std::unique_ptr<OperatorRecords> Open(const std::filesystem::path& path,
                                               std::string* error);
  ~OperatorRecords();
  OperatorRecords(const OperatorRecords&) = delete;
  OperatorRecords& operator=(const OperatorRecords&) = delete;

  bool IsOperator(int32_t accountId);
  // Makes the account an operator; true when it is one afterwards.
  bool Grant(int32_t accountId);
  // Ends the account's right to the operator's page; `*was` tells whether it had it.
  bool Revoke(int32_t accountId, bool* was);
  // The operators' account ids, in increasing order.
  std::vector<int32_t> Operators();

  // Appends the entry (its time is now when it has none); false (with lastError) when it
  // could not be stored.
  bool Audit(AuditEntry entry);
  // The last `limit` entries, the latest first.
  std::vector<AuditEntry> RecentAudit(int limit);

  const std::string& lastError() const { return lastError_; }

 private:
  OperatorRecords() = default;
  bool Exec(const char* sql);
  bool Failed();
  sqlite3* db_ = nullptr;
  std::string lastError_;
};

}  // namespace slothost::room
