// The texts of the operator's account and backup commands, shared by the command line and
// the console.
#pragma once

#include <string>
#include <vector>

#include "room/accounts.h"

namespace slothost::room {

// One line per account: id, name, "disabled" when it is, the creation and last login times
// (UTC, "never" before the first login); a closing count.
std::string AccountsText(const std::vector<AccountInfo>& accounts);

// Unix seconds as "2024-05-01 12:00:00Z".
std::string UtcTimeText(int64_t seconds);

}  // namespace slothost::room
