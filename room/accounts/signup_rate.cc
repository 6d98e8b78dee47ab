#include "room/accounts/signup_rate.h"

#include <algorithm>
#include <cmath>

#include "room/accounts/client_keys.h"

namespace slothost::room {
namespace {

constexpr std::chrono::hours kHour{1};

}  // namespace

SignupRate::SignupRate(int perHour)
    : perHour_(std::max(perHour, 1)), byAddress_(kMaxEntries, kHour) {}

double SignupRate::UsedAt(const Used& used, Clock::time_point now) const {
  if (used.at == Clock::time_point{}) return 0;
  const double hours = std::chrono::duration<double, std::ratio<3600>>(now - used.at).count();
  return std::max(0.0, used.count - hours * perHour_);
}

std::chrono::milliseconds SignupRate::Take(const std::string& address, Clock::time_point now) {
  const uint64_t key = AddressTableKey(address);
  if (const Used* found = byAddress_.Find(key, now)) {
    const double used = UsedAt(*found, now);
    if (used + 1 > perHour_) {
      const double hours = (used + 1 - perHour_) / perHour_;
      return std::chrono::milliseconds(static_cast<long long>(std::ceil(hours * 3600e3)));
    }
  }
  Used& entry = byAddress_.Touch(key, now);
  entry.count = UsedAt(entry, now) + 1;
  entry.at = now;
  return std::chrono::milliseconds(0);
}

void SignupRate::GiveBack(const std::string& address, Clock::time_point now) {
  const uint64_t key = AddressTableKey(address);
  if (byAddress_.Find(key, now) == nullptr) return;
  Used& entry = byAddress_.Touch(key, now);
  entry.count = std::max(0.0, UsedAt(entry, now) - 1);
  entry.at = now;
}

}  // namespace slothost::room
