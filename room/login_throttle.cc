/*
 * Counts failures in memory in two tables, by name regardless of case and by address, and turns a
 * count into a wait. RecordFailure feeds both tables; Delay uses the larger count, while LockedFor
 * looks at the name alone. Even these queries may erase expired entries, and nothing here takes a
 * mutex, so calls on one object must not overlap.
 */
#include "room/login_throttle.h"

#include <algorithm>
#include <iterator>

#include "room/http_common.h"

namespace slothost::room {
namespace {

constexpr int kMaxLoginDelayMs = 8000;
constexpr auto kFailureMemory = std::chrono::minutes(15);
constexpr size_t kMaxFailureEntries = 100000;

}  // namespace

const LoginThrottle::Failures* LoginThrottle::Recent(std::unordered_map<std::string, Failures>& map,
                                                    const std::string& key, Clock::time_point now) {
  auto it = map.find(key);
  if (it == map.end()) return nullptr;
  // Dropping the entry restarts the count: a failure after more than 15 quiet minutes counts as
  // the first.
  if (now - it->second.last > kFailureMemory) {
    map.erase(it);
    return nullptr;
  }
  return &it->second;
}

std::chrono::milliseconds LoginThrottle::DelayAfter(int failures) const {
  long long ms = baseDelayMs_;
  // With a base of 500, 3 failures give 4000; with 3000, 2 failures reach 12000, which the min
  // below cuts to 8000. Stopping at the cap also keeps a large count from overflowing.
  for (int i = 0; i < failures && ms < kMaxLoginDelayMs; ++i) ms *= 2;
  return std::chrono::milliseconds(std::min<long long>(ms, kMaxLoginDelayMs));
}

std::chrono::milliseconds LoginThrottle::Delay(const std::string& name, const std::string& address) {
  const auto now = Clock::now();
  const Failures* byName = Recent(failuresByName_, Lower(name), now);
  const Failures* byAddress = Recent(failuresByAddress_, address, now);
  return DelayAfter(std::max(byName ? byName->count : 0, byAddress ? byAddress->count : 0));
}

std::chrono::milliseconds LoginThrottle::LockedFor(const std::string& name,
                                                   const std::string& address) {
  const auto now = Clock::now();
  std::chrono::milliseconds left{0};
  auto check = [&](const Failures* f) {
    if (f == nullptr || f->count < kLockoutFailures) return;
    // Twice the wait of the last failed answer: the lock outlasts that answer.
    const auto until = f->last + DelayAfter(f->count);
    if (until > now) {
      // Rounded up, so that a lock with under a millisecond left is not reported as zero, which
      // means unlocked.
      left = std::max(left, std::chrono::ceil<std::chrono::milliseconds>(until - now));
    }
  };
  // Only a name is locked: many honest players may share one address (a home, a school).
  (void)address;
  if (!name.empty()) check(Recent(failuresByName_, Lower(name), now));
  return left;
}

void LoginThrottle::RecordFailure(const std::string& name, const std::string& address) {
  const auto now = Clock::now();
  for (auto* map : {&failuresByName_, &failuresByAddress_}) {
    if (map->size() >= kMaxFailureEntries) {
      for (auto it = map->begin(); it != map->end();) {
        it = now - it->second.last > kFailureMemory ? map->erase(it) : std::next(it);
      }
    }
  }
  for (auto [map, key] : {std::pair{&failuresByName_, Lower(name)}, std::pair{&failuresByAddress_, address}}) {
    if (key.empty()) continue;  // a refused sign-up counts against its address only
    // A table still full after the sweep takes no new key, but known keys go on counting.
    if (map->size() >= kMaxFailureEntries && map->find(key) == map->end()) continue;
    Failures& f = (*map)[key];
    ++f.count;
    // This renews the whole count, so failures 10 minutes apart keep adding up.
    f.last = now;
  }
}

void LoginThrottle::Forget(const std::string& name) { failuresByName_.erase(Lower(name)); }

}  // namespace slothost::room
