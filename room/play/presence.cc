/*
 * Keeps two views of who is present: encoded record batches for a newcomer's instance, and JSON
 * notes for connections. Records change at once, while names wait in `joined_` and `left_` until
 * TakeChanges moves them into `told_`, which List reads. A connection given List and then every
 * later note of changes therefore stays in step.
 */
#include "room/play/presence.h"

#include <algorithm>
#include <span>

#include <nlohmann/json.hpp>

namespace slothost::room {
namespace {

using Json = nlohmann::json;

static_assert(Presence::kListBatch <= kMaxBroadcastListRecords);

// Invalid UTF-8 in a name becomes the replacement character; the default handler would throw.
std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

// Keys must arrive in ascending order, since RemoveRecord finds them by binary search.
void Presence::AddRecord(const tagKdBroadEnter& record) { records_.push_back(record); }

void Presence::RemoveRecord(HostHandle h) {
  const auto it = std::lower_bound(records_.begin(), records_.end(), h,
                                   [](const tagKdBroadEnter& r, HostHandle key) {
                                     return r.entryKey() < key;
                                   });
  if (it == records_.end() || it->entryKey() != h) return;
  const size_t index = static_cast<size_t>(it - records_.begin()) / kListBatch;
  records_.erase(it);
  // Later records move up one place, so this batch and those after it go stale: position 2 drops
  // them all, position 1000 gives index 2 and keeps batches 0 and 1.
  if (fullLists_.size() > index) fullLists_.resize(index);
}

void Presence::SendLists(const std::function<void(const std::vector<uint8_t>&)>& send) {
  for (size_t start = 0; start < records_.size(); start += kListBatch) {
    const size_t n = std::min(kListBatch, records_.size() - start);
    const std::span<const tagKdBroadEnter> batch(records_.data() + start, n);
    const size_t index = start / kListBatch;
    if (n < kListBatch) {
      send(EncodeBroadcastList(batch));
      break;
    }
    // Full batches only grow in front of the last: each is encoded once, for every newcomer
    // until one of its players leaves.
    if (index == fullLists_.size()) fullLists_.push_back(EncodeBroadcastList(batch));
    send(fullLists_[index]);
  }
}

void Presence::Joined(HostHandle h, const std::string& name) { joined_.emplace(h, name); }

void Presence::Left(HostHandle h) {
  // An arrival still waiting is cancelled here, so neither note mentions it.
  if (joined_.erase(h) == 0) left_.push_back(h);
}

std::shared_ptr<const std::string> Presence::List() {
  if (!list_) {
    Json names = Json::array();
    for (const auto& [handle, name] : told_) names.push_back(name);
    list_ = std::make_shared<const std::string>(Dump({{"type", "presence"}, {"names", names}}));
  }
  return list_;
}

std::shared_ptr<const std::string> Presence::TakeChanges() {
  if (joined_.empty() && left_.empty()) return nullptr;
  Json joined = Json::array();
  Json left = Json::array();
  // Departures first: a player who left and came back within one note is told gone, then
  // present again at the end of the order of arrival.
  for (HostHandle h : left_) {
    auto it = told_.find(h);
    if (it == told_.end()) continue;
    left.push_back(std::move(it->second));
    told_.erase(it);
  }
  for (auto& [h, name] : joined_) {
    joined.push_back(name);
    told_.emplace(h, std::move(name));
  }
  joined_.clear();
  left_.clear();
  // Holders of the old list keep their string; the next List builds a new one.
  list_.reset();
  return std::make_shared<const std::string>(
      Dump({{"type", "presence"}, {"joined", joined}, {"left", left}}));
}

// Pending changes go too, so no later note tells of these departures.
void Presence::Clear() { *this = Presence{}; }

}  // namespace slothost::room
