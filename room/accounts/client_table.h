// A table of what the room remembers about clients (the failed logins of a name or of an
// address), bounded in entries and bytes whatever the clients send: keys are the fixed-size
// keys of client_keys.h, values small and fixed. An entry is forgotten once it has not been
// touched for the table's memory: by Sweep, which the room calls on a timer, and, when the
// table is full, the longest untouched entry makes room for a new one, so that what is
// recorded now is never the part that is lost.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>

namespace slothost::room {

// An entry count and its approximate memory, for /metrics.
struct TableSize {
  const char* name;
  size_t entries = 0;
  size_t bytes = 0;
};

template <class Value>
class ClientTable {
 public:
  using Clock = std::chrono::steady_clock;

  ClientTable(size_t maxEntries, Clock::duration memory)
      : maxEntries_(maxEntries), memory_(memory) {}

  // The entry of `key` when it is remembered at `now`; null otherwise.
  const Value* Find(uint64_t key, Clock::time_point now) const {
    const auto it = index_.find(key);
    if (it == index_.end() || now - it->second->touched >= memory_) return nullptr;
    return &it->second->value;
  }
  // When the entry of `key` was last touched; only for a key Find has found.
  Clock::time_point Touched(uint64_t key) const { return index_.at(key)->touched; }

  // The entry of `key` (a fresh Value when it is absent or forgotten), touched at `now`.
  Value& Touch(uint64_t key, Clock::time_point now) {
    auto it = index_.find(key);
    if (it != index_.end()) {
      if (now - it->second->touched >= memory_) it->second->value = Value();
      it->second->touched = now;
      order_.splice(order_.end(), order_, it->second);
      return it->second->value;
    }
    if (index_.size() >= maxEntries_) {
      index_.erase(order_.front().key);
      order_.pop_front();
    }
    order_.push_back({key, now, Value()});
    index_.emplace(key, std::prev(order_.end()));
    return order_.back().value;
  }

  void Erase(uint64_t key) {
    const auto it = index_.find(key);
    if (it == index_.end()) return;
    order_.erase(it->second);
    index_.erase(it);
  }

  // Forgets every entry not touched for the memory; the entries forgotten.
  size_t Sweep(Clock::time_point now) {
    size_t forgotten = 0;
    // The order is by the last touch, so the entries to forget are all at the front.
    while (!order_.empty() && now - order_.front().touched >= memory_) {
      index_.erase(order_.front().key);
      order_.pop_front();
      ++forgotten;
    }
    return forgotten;
  }

  Clock::duration memory() const { return memory_; }
  size_t size() const { return index_.size(); }
  // The entries' nodes (a list node and a hash node each, their links included) and the
  // hash buckets; the allocator's own overhead is not counted.
  size_t bytes() const {
    constexpr size_t kPerEntry = sizeof(Entry) + 2 * sizeof(void*) +
                                 sizeof(typename Index::value_type) + sizeof(void*);
    return index_.size() * kPerEntry + index_.bucket_count() * sizeof(void*);
  }
  TableSize sizeNamed(const char* name) const { return {name, size(), bytes()}; }

 private:
  struct Entry {
    uint64_t key;
    Clock::time_point touched;
    Value value;
  };
  using Index = std::unordered_map<uint64_t, typename std::list<Entry>::iterator>;

  const size_t maxEntries_;
  const Clock::duration memory_;
  std::list<Entry> order_;  // the least recently touched first
  Index index_;
};

}  // namespace slothost::room
