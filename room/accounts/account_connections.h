// What the accounts ask of the room that plays: the game connections of an account, which a
// logout, a new password or a disabled account ends. The room implements it; the wiring
// hands it to the account API.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace slothost::room {

class AccountConnections {
 public:
  virtual ~AccountConnections() = default;
  // Closes every connection of the account, telling each `reason`; how many.
  virtual size_t CloseAccount(int32_t accountId, const std::string& reason) = 0;
};

}  // namespace slothost::room
