// The logins and sign-ups under way, per client address and per account name: from the
// request until its answer has been sent, a delayed answer's wait included. A client whose
// address (or name) has its most tries under way is refused the next at once, so that tries
// sent in parallel are bounded by time and not only by the cost of a password check, and a
// client that hangs up does not get its tries back before their answers were due.
//
// Keys are the fixed-size keys of client_keys.h; an entry exists only while a try is under
// way, so the tables hold at most one entry per open connection.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "room/accounts/client_table.h"

namespace slothost::room {

class TriesUnderWay {
 public:
  TriesUnderWay(size_t perAddress, size_t perName);

  // One try under way; it ends when the last copy is destroyed (on any thread).
  using Ticket = std::shared_ptr<void>;

  // A ticket for a try from `address`, for the account `name` (none when empty); nothing
  // when the address or the name already has its most tries under way.
  std::optional<Ticket> Begin(const std::string& address, const std::string& name);

  std::vector<TableSize> sizes() const;

 private:
  struct Counts {
    std::mutex mutex;
    std::unordered_map<uint64_t, size_t> byAddress;
    std::unordered_map<uint64_t, size_t> byName;
  };
  struct Held;

  const size_t perAddress_;
  const size_t perName_;
  std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
};

}  // namespace slothost::room
