// The sign-ups of one client address over time: at most `perHour` an hour, as a bucket that
// holds `perHour` and fills again at `perHour` an hour, so that a burst of that many is
// allowed and a steady flood gets one every 3600 / perHour seconds. Addresses count by
// AddressGroup, in a table of at most `kMaxEntries` of them, forgotten an hour after their
// last sign-up (when the bucket is full again). Used on the room thread only.
#pragma once

#include <chrono>
#include <string>

#include "room/accounts/client_table.h"

namespace slothost::room {

class SignupRate {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kMaxEntries = 100000;

  explicit SignupRate(int perHour);

  // Takes one sign-up of `address` at `now`: zero when it may go ahead, else how long until
  // its next one may (nothing is taken then).
  std::chrono::milliseconds Take(const std::string& address, Clock::time_point now = Clock::now());
  // Gives back a sign-up taken at `now` that did not happen.
  void GiveBack(const std::string& address, Clock::time_point now = Clock::now());

  void Sweep(Clock::time_point now = Clock::now()) { byAddress_.Sweep(now); }
  TableSize size() const { return byAddress_.sizeNamed("signups_by_address"); }

 private:
  struct Used {
    double count = 0;  // sign-ups not yet paid back, as of `at`
    Clock::time_point at{};
  };
  // The entry's count paid back up to `now`.
  double UsedAt(const Used& used, Clock::time_point now) const;

  const double perHour_;
  ClientTable<Used> byAddress_;
};

}  // namespace slothost::room
