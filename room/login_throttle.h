// The wait before a failed login is answered: it doubles with each recent failure for the
// same name or from the same address, up to 8 seconds, so that guessing passwords is slow
// while one mistyped password costs little. A name that has failed
// `kLockoutFailures` times is locked out for that same wait after its last failure: its
// logins are refused before any password is checked, so that guesses sent in parallel are
// turned away rather than only answered late.
#pragma once

#include <chrono>
#include <string>
#include <unordered_map>

namespace slothost::room {

class LoginThrottle {
 public:
  // `baseDelayMs`: the wait after a first failure.
  explicit LoginThrottle(int baseDelayMs) : baseDelayMs_(baseDelayMs) {}

  static constexpr int kLockoutFailures = 3;

  // How long `name` is still locked out; zero when it is not. An address is never locked
  // (players may share one); its password checks are bounded in the hash pool instead.
  std::chrono::milliseconds LockedFor(const std::string& name, const std::string& address);

  // The wait for a failure of `name` from `address` now, by the failures recorded in the
  // last 15 minutes.
  std::chrono::milliseconds Delay(const std::string& name, const std::string& address);
  // Counts one failure of `name` (any case) and of `address`. At most 100000 names and
  // addresses are remembered; when the table is full, old entries make room first.
  void RecordFailure(const std::string& name, const std::string& address);
  // A successful login clears the failures of its name.
  void Forget(const std::string& name);

 private:
  using Clock = std::chrono::steady_clock;
  struct Failures {
    int count = 0;
    Clock::time_point last;
  };

  std::chrono::milliseconds DelayAfter(int failures) const;
  // The failures of `key` in the last 15 minutes (older ones are forgotten here).
  static const Failures* Recent(std::unordered_map<std::string, Failures>& map,
                                const std::string& key, Clock::time_point now);

  const int baseDelayMs_;
  std::unordered_map<std::string, Failures> failuresByName_;
  std::unordered_map<std::string, Failures> failuresByAddress_;
};

}  // namespace slothost::room
