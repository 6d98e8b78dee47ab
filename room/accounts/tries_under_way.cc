/*
 * Caps parallel tries with two maps of counts under one mutex. Begin checks both limits and counts
 * the try; destroying the ticket's Held counts it back down. Tickets share ownership of the
 * counts, so one may outlive the TriesUnderWay that gave it.
 */
#include "room/accounts/tries_under_way.h"

#include "room/accounts/client_keys.h"

namespace slothost::room {
namespace {

template <class Map>
void Release(Map& map, uint64_t key) {
  const auto it = map.find(key);
  if (it != map.end() && --it->second == 0) map.erase(it);
}

// An estimate: each entry as a node with one link, plus a pointer per bucket.
template <class Map>
size_t BytesOf(const Map& map) {
  return map.size() * (sizeof(typename Map::value_type) + sizeof(void*)) +
         map.bucket_count() * sizeof(void*);
}

}  // namespace

struct TriesUnderWay::Held {
  std::shared_ptr<Counts> counts;
  uint64_t address;
  std::optional<uint64_t> name;
  // The lock is released before the member `counts` is, so the mutex still exists even when this
  // is its last owner.
  ~Held() {
    std::lock_guard lock(counts->mutex);
    Release(counts->byAddress, address);
    if (name) Release(counts->byName, *name);
  }
};

TriesUnderWay::TriesUnderWay(size_t perAddress, size_t perName)
    : perAddress_(perAddress), perName_(perName) {}

std::optional<TriesUnderWay::Ticket> TriesUnderWay::Begin(const std::string& address,
                                                          const std::string& name) {
  const uint64_t addressKey = AddressTableKey(address);
  const std::optional<uint64_t> nameKey =
      name.empty() ? std::nullopt : std::optional(NameTableKey(name));
  // Held over checks and increments, so two parallel calls cannot both take the last place.
  std::lock_guard lock(counts_->mutex);
  if (const auto it = counts_->byAddress.find(addressKey);
      it != counts_->byAddress.end() && it->second >= perAddress_) {
    return std::nullopt;
  }
  if (nameKey) {
    if (const auto it = counts_->byName.find(*nameKey);
        it != counts_->byName.end() && it->second >= perName_) {
      return std::nullopt;
    }
    // Reached only once both limits have passed: a refusal leaves both counts as they were.
    ++counts_->byName[*nameKey];
  }
  ++counts_->byAddress[addressKey];
  return Ticket(new Held{counts_, addressKey, nameKey});
}

std::vector<TableSize> TriesUnderWay::sizes() const {
  std::lock_guard lock(counts_->mutex);
  return {{"tries_by_address", counts_->byAddress.size(), BytesOf(counts_->byAddress)},
          {"tries_by_name", counts_->byName.size(), BytesOf(counts_->byName)}};
}

}  // namespace slothost::room
