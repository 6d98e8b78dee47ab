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

std::chrono::milliseconds LoginThrottle::Delay(const std::string& name, const std::string& address) {
  const auto now = Clock::now();
  auto count = [&](std::unordered_map<std::string, Failures>& map, const std::string& key) {
    auto it = map.find(key);
    if (it == map.end()) return 0;
    if (now - it->second.last > kFailureMemory) {
      map.erase(it);
      return 0;
    }
    return it->second.count;
  };
  const int n = std::max(count(failuresByName_, Lower(name)), count(failuresByAddress_, address));
  long long ms = baseDelayMs_;
  for (int i = 0; i < n && ms < kMaxLoginDelayMs; ++i) ms *= 2;
  return std::chrono::milliseconds(std::min<long long>(ms, kMaxLoginDelayMs));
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
    if (map->size() >= kMaxFailureEntries && map->find(key) == map->end()) continue;
    Failures& f = (*map)[key];
    ++f.count;
    f.last = now;
  }
}

void LoginThrottle::Forget(const std::string& name) { failuresByName_.erase(Lower(name)); }

}  // namespace slothost::room
