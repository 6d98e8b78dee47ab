/*
 * Counts failed logins by name and by address and turns the counts into waits. RecordFailure
 * raises the counts, Delay and LockedFor read them, and both get their wait from DelayAfter, so
 * the late answer and the lock grow alike. Delay asked before the failure is recorded gives a
 * first failure the base wait; asked afterwards it gives twice that.
 */
#include "room/accounts/login_throttle.h"

#include <algorithm>

#include "room/accounts/client_keys.h"

namespace slothost::room {
namespace {

constexpr int kMaxLoginDelayMs = 8000;

}  // namespace

LoginThrottle::LoginThrottle(int baseDelayMs, Clock::duration memory)
    : baseDelayMs_(baseDelayMs), byName_(kMaxEntries, memory), byAddress_(kMaxEntries, memory) {}

// With a base of 500 ms, 0 failures give 500, 3 give 4000 and 4 or more give 8000. Stopping at the
// cap keeps a large count from overflowing; the final min trims an overshoot, as when 4800 doubles
// to 9600. A base of 0 means no wait and no lock.
std::chrono::milliseconds LoginThrottle::DelayAfter(int failures) const {
  long long ms = baseDelayMs_;
  for (int i = 0; i < failures && ms < kMaxLoginDelayMs; ++i) ms *= 2;
  return std::chrono::milliseconds(std::min<long long>(ms, kMaxLoginDelayMs));
}

std::chrono::milliseconds LoginThrottle::Delay(const std::string& name,
                                               const std::string& address) const {
  const auto now = Clock::now();
  const Failures* ofName = name.empty() ? nullptr : byName_.Find(NameTableKey(name), now);
  const Failures* ofAddress = byAddress_.Find(AddressTableKey(address), now);
  // The larger count decides, not the sum: 2 for the name and 5 for the address wait as 5.
  return DelayAfter(std::max(ofName ? ofName->count : 0, ofAddress ? ofAddress->count : 0));
}

std::chrono::milliseconds LoginThrottle::LockedFor(const std::string& name) {
  if (name.empty()) return std::chrono::milliseconds(0);
  const auto now = Clock::now();
  const uint64_t key = NameTableKey(name);
  const Failures* f = byName_.Find(key, now);
  if (f == nullptr || f->count < kLockoutFailures) return std::chrono::milliseconds(0);
  // The wait of the next failure after the last one: the lock outlasts that answer.
  const auto until = byName_.Touched(key) + DelayAfter(f->count);
  if (until <= now) return std::chrono::milliseconds(0);
  // Rounded up, because zero means not locked: 200 microseconds left must still count as 1 ms.
  return std::chrono::ceil<std::chrono::milliseconds>(until - now);
}

void LoginThrottle::RecordFailure(const std::string& name, const std::string& address) {
  const auto now = Clock::now();
  if (!name.empty()) ++byName_.Touch(NameTableKey(name), now).count;
  ++byAddress_.Touch(AddressTableKey(address), now).count;
}

// The address keeps its count, so logging in to one account does not clear the failures made from
// there on other names.
void LoginThrottle::Forget(const std::string& name) { byName_.Erase(NameTableKey(name)); }

void LoginThrottle::Sweep() {
  const auto now = Clock::now();
  byName_.Sweep(now);
  byAddress_.Sweep(now);
}

std::vector<TableSize> LoginThrottle::sizes() const {
  return {byName_.sizeNamed("login_failures_by_name"),
          byAddress_.sizeNamed("login_failures_by_address")};
}

}  // namespace slothost::room
