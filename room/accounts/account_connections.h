// What the accounts ask of the room that plays: the game connections of an account, which a
// logout, a new password or a disabled account ends, and those of the sessions a new login
// ends beyond an account's cap. The room implements it; the wiring hands it to the account
// API.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace slothost::room {

class AccountConnections {
 public:
  virtual ~AccountConnections() = default;
  // Closes every connection of the account, telling each `reason`; how many.
  virtual size_t CloseAccount(int32_t accountId, const std::string& reason) = 0;
  // Closes the connections of the account that were opened with one of `sessions` (the
  // digests of their tokens, Account::session), telling each `reason`; how many.
  virtual size_t CloseSessions(int32_t accountId, const std::vector<std::string>& sessions,
                               const std::string& reason) = 0;
};

}  // namespace slothost::room
