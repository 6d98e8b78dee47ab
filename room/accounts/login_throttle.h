// The wait before a failed login is answered: it doubles with each recent failure for the
// same name or from the same address, up to 8 seconds, so that guessing passwords is slow
// while one mistyped password costs little. A name that has failed
// `kLockoutFailures` times is locked out for that same wait after its last failure: its
// logins are refused before any password is checked, so that guesses sent in parallel are
// turned away rather than only answered late.
//
// Failures are remembered for a set time after the last one (15 minutes unless told), in
// two tables of at most `kMaxEntries` entries each, keyed by fixed-size keys of the name and
// of the address (client_keys.h): their memory is bounded whatever names and addresses the
// clients use. Sweep forgets what is older; the room calls it on a timer.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "room/accounts/client_table.h"

namespace slothost::room {

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kLockoutFailures = 3;
  static constexpr size_t kMaxEntries = 100000;

  // `baseDelayMs`: the wait after a first failure; `memory`: how long failures count.
  LoginThrottle(int baseDelayMs, Clock::duration memory);

  // How long `name` is still locked out; zero when it is not. An address is never locked
  // (players may share one); its password checks are bounded by the account API instead.
  std::chrono::milliseconds LockedFor(const std::string& name);

  // The wait for a failure of `name` from `address` now, by the failures remembered. An
  // empty `name`: by the address's failures alone.
  std::chrono::milliseconds Delay(const std::string& name, const std::string& address) const;
  // Counts one failure of `name` (any case; none when empty) and of `address`.
  void RecordFailure(const std::string& name, const std::string& address);
  // A successful login clears the failures of its name.
  void Forget(const std::string& name);

  // Forgets the failures older than the memory.
  void Sweep();
  // The two tables' sizes.
  std::vector<TableSize> sizes() const;

 private:
  struct Failures {
    int count = 0;
  };

  std::chrono::milliseconds DelayAfter(int failures) const;

  const int baseDelayMs_;
  ClientTable<Failures> byName_;
  ClientTable<Failures> byAddress_;
};

}  // namespace slothost::room
