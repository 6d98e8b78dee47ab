/*
 * Formats stored account data as plain text for an operator to read. The account list escapes each
 * name and passes its times through the same UTC formatter that callers can use alone.
 */
#include "room/operator_commands.h"

#include <cstdio>
#include <ctime>

#include "room/oplog.h"

namespace slothost::room {

// The text takes 20 characters and a terminator for a four-digit year, which fits the buffer.
std::string UtcTimeText(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%SZ", &utc);
  return text;
}

std::string AccountsText(const std::vector<AccountInfo>& accounts) {
  std::string text;
  for (const AccountInfo& a : accounts) {
    char id[16];
    std::snprintf(id, sizeof id, "%6d ", a.account.id);
    // A login time of zero or less counts as no login.
    text += id + EscapeControl(a.account.name) + (a.account.disabled ? "  disabled" : "") +
            "  created " + UtcTimeText(a.created) + "  last login " +
            (a.lastLogin > 0 ? UtcTimeText(a.lastLogin) : std::string("never")) + "\n";
  }
  text += std::to_string(accounts.size()) + (accounts.size() == 1 ? " account\n" : " accounts\n");
  return text;
}

}  // namespace slothost::room
