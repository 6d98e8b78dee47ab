// The wait before a failed login is answered: it doubles with each recent failure for the
// same name or from the same address, up to 8 seconds, so that guessing passwords is slow
// while one mistyped password costs little.
#pragma once

#include <chrono>
#include <string>
#include <unordered_map>

namespace slothost::room {

class LoginThrottle {
 public:
  // `baseDelayMs`: the wait after a first failure.
  explicit LoginThrottle(int baseDelayMs) : baseDelayMs_(baseDelayMs) {}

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

  const int baseDelayMs_;
  std::unordered_map<std::string, Failures> failuresByName_;
  std::unordered_map<std::string, Failures> failuresByAddress_;
};

}  // namespace slothost::room
