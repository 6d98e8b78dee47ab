#include "framework/roster.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace slothost {

// A record held once for every cell that holds it.
struct SharedRecord {
  tagKdBroadEnter record;
  size_t hash = 0;
  uint32_t refs = 0;  // cells holding it
};

struct Roster::Cell {
  SharedRecord* record = nullptr;
  Cell* next = nullptr;  // the rest of the list, null at its end
  uint32_t count = 0;    // records from this cell to the end
  uint32_t refs = 0;     // rosters, cells and remembered removals holding it
  // The last removal asked of the list that starts here.
  bool removalKnown = false;
  bool removalFound = false;
  uint32_t removalKey = 0;
  uint32_t removalDepth = 0;     // the depth of the record it removed, when found
  Cell* afterRemoval = nullptr;  // the list it left, held (null for the empty list)
  // The cell last found or made ahead of this one, not held: the cell clears it here when it
  // is freed. Every instance is handed the same arrival for the same roster, and a
  // newcomer's list walks a chain of cells that the others built before it: the next cons
  // onto this list is most likely this one again, found without hashing.
  Cell* lastAhead = nullptr;
  Cell* pendingFree = nullptr;   // links the cells being freed
  uint32_t listMemos = 0;        // remembered lists that start or end here
};

namespace {

using Cell = Roster::Cell;

size_t HashBytes(const tagKdBroadEnter& r) {
  return std::hash<std::string_view>()(
      std::string_view(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size()));
}

struct RecordHash {
  using is_transparent = void;
  size_t operator()(const SharedRecord* r) const { return r->hash; }
  size_t operator()(const tagKdBroadEnter& r) const { return HashBytes(r); }
};
struct RecordEqual {
  using is_transparent = void;
  static const tagKdBroadEnter& Of(const SharedRecord* r) { return r->record; }
  static const tagKdBroadEnter& Of(const tagKdBroadEnter& r) { return r; }
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    return Of(a).bytes == Of(b).bytes;
  }
};

// A cell's identity: its record and the list behind it.
struct CellKey {
  const SharedRecord* record;
  const Cell* next;
};
struct CellHash {
  using is_transparent = void;
  size_t operator()(const CellKey& k) const {
    const auto a = reinterpret_cast<uintptr_t>(k.record);
    const auto b = reinterpret_cast<uintptr_t>(k.next);
    return std::hash<uintptr_t>()(a * 0x9E3779B97F4A7C15ull ^ (b >> 4) ^ (b << 29));
  }
  size_t operator()(const Cell* c) const { return (*this)(CellKey{c->record, c->next}); }
};
struct CellEqual {
  using is_transparent = void;
  static CellKey Of(const Cell* c) { return {c->record, c->next}; }
  static CellKey Of(const CellKey& k) { return k; }
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    const CellKey x = Of(a);
    const CellKey y = Of(b);
    return x.record == y.record && x.next == y.next;
  }
};

class Store {
 public:
  // The cell of `record` ahead of `next`, found or made, with one reference taken for the
  // caller. Throws std::bad_alloc and then changes nothing.
  Cell* Cons(const tagKdBroadEnter& record, Cell* next) {
    if (next != nullptr && next->lastAhead != nullptr &&
        next->lastAhead->record->record.bytes == record.bytes) {
      ++next->lastAhead->refs;
      return lastCell_ = next->lastAhead;
    }
    SharedRecord* shared = Intern(record);
    try {
      return Cons(shared, next);
    } catch (...) {
      if (shared->refs == 0) DropRecord(shared);
      throw;
    }
  }

  Cell* Cons(SharedRecord* record, Cell* next) {
    // Every instance is handed the same arrival for the same roster in turn: the cell just
    // found or made is the one most likely asked for next.
    if (lastCell_ != nullptr && lastCell_->record == record && lastCell_->next == next) {
      ++lastCell_->refs;
      return lastCell_;
    }
    if (next != nullptr && next->lastAhead != nullptr && next->lastAhead->record == record) {
      ++next->lastAhead->refs;
      return lastCell_ = next->lastAhead;
    }
    if (auto it = cells_.find(CellKey{record, next}); it != cells_.end()) {
      ++(*it)->refs;
      if (next != nullptr) next->lastAhead = *it;
      return lastCell_ = *it;
    }
    auto cell = std::make_unique<Cell>();
    cell->record = record;
    cell->next = next;
    cell->count = next == nullptr ? 1 : next->count + 1;
    cell->refs = 1;
    cells_.insert(cell.get());
    ++record->refs;
    if (next != nullptr) {
      Retain(next);
      next->lastAhead = cell.get();
    }
    return lastCell_ = cell.release();
  }

  static void Retain(Cell* cell) {
    if (cell != nullptr) ++cell->refs;
  }

  // Drops one reference; frees what no longer has any, without recursion.
  void Release(Cell* cell) noexcept {
    Cell* pending = nullptr;
    auto drop = [&pending](Cell* c) {
      if (c != nullptr && --c->refs == 0) {
        c->pendingFree = pending;
        pending = c;
      }
    };
    drop(cell);
    while (pending != nullptr) {
      Cell* c = pending;
      pending = c->pendingFree;
      // Its list is still allocated here: a cell is freed only after the cells ahead of it.
      if (c->next != nullptr && c->next->lastAhead == c) c->next->lastAhead = nullptr;
      if (c->listMemos != 0) ForgetLists(c);
      drop(c->next);
      drop(c->afterRemoval);
      cells_.erase(c);
      if (lastCell_ == c) lastCell_ = nullptr;
      if (--c->record->refs == 0) DropRecord(c->record);
      delete c;
    }
  }

  // What applying the (non-empty) list `records` to the list at `from` made, when that is
  // remembered: the cell it made, with one reference taken for the caller. False when it is
  // not remembered.
  bool FindList(Cell* from, std::span<const uint8_t> records, Cell** made) {
    for (ListMemo& memo : lists_) {
      if (memo.used != 0 && memo.from == from && memo.records.size() == records.size() &&
          std::memcmp(memo.records.data(), records.data(), records.size()) == 0) {
        memo.used = ++listUses_;
        Retain(memo.to);
        *made = memo.to;
        return true;
      }
    }
    return false;
  }

  // Remembers that applying `records` to the list at `from` made `to`, in place of the list
  // used longest ago. Both are alive now; the memo is forgotten when either is freed. When
  // memory runs out, nothing is remembered.
  void RememberList(Cell* from, std::span<const uint8_t> records, Cell* to) noexcept {
    ListMemo* slot = &lists_[0];
    for (ListMemo& memo : lists_) {
      if (memo.used < slot->used) slot = &memo;
    }
    try {
      std::vector<uint8_t> copy(records.begin(), records.end());
      Forget(*slot);
      slot->records = std::move(copy);
    } catch (const std::bad_alloc&) {
      return;
    }
    slot->from = from;
    slot->to = to;
    slot->used = ++listUses_;
    if (from != nullptr) ++from->listMemos;
    if (to != nullptr) ++to->listMemos;
  }

  RosterStoreFigures Figures() const { return {records_.size(), cells_.size()}; }
  bool Empty() const { return records_.empty() && cells_.empty(); }

 private:
  SharedRecord* Intern(const tagKdBroadEnter& record) {
    // Every instance is handed the same broadcast in turn: the record just seen is the one
    // most likely asked for next.
    if (last_ != nullptr && last_->record.bytes == record.bytes) return last_;
    const size_t hash = HashBytes(record);
    if (auto it = records_.find(record); it != records_.end()) return last_ = *it;
    auto shared = std::make_unique<SharedRecord>();
    shared->record = record;
    shared->hash = hash;
    records_.insert(shared.get());
    return last_ = shared.release();
  }

  void DropRecord(SharedRecord* record) noexcept {
    if (last_ == record) last_ = nullptr;
    records_.erase(record);
    delete record;
  }

  // A newcomer is told everyone present in lists of a few hundred records each: the same
  // lists, applied to the same rosters, as every newcomer before it, of which only the last
  // (with the latest arrivals) is new. A walk of a list's cells waits on memory at every
  // cell; comparing its records with a remembered copy reads them in one stream.
  struct ListMemo {
    Cell* from = nullptr;  // the list it was applied to (null: the empty one), not held
    Cell* to = nullptr;    // what it made, not held
    std::vector<uint8_t> records;
    uint64_t used = 0;  // when it was last made or found; 0: the slot is free
  };
  static constexpr size_t kListMemos = 64;

  void Forget(ListMemo& memo) noexcept {
    if (memo.used == 0) return;
    if (memo.from != nullptr) --memo.from->listMemos;
    if (memo.to != nullptr) --memo.to->listMemos;
    memo = ListMemo{};
  }

  // Forgets the lists that start or end at `cell`, which is being freed.
  void ForgetLists(const Cell* cell) noexcept {
    for (ListMemo& memo : lists_) {
      if (memo.used != 0 && (memo.from == cell || memo.to == cell)) Forget(memo);
    }
  }

  std::unordered_set<SharedRecord*, RecordHash, RecordEqual> records_;
  std::unordered_set<Cell*, CellHash, CellEqual> cells_;
  SharedRecord* last_ = nullptr;
  Cell* lastCell_ = nullptr;
  std::array<ListMemo, kListMemos> lists_;
  uint64_t listUses_ = 0;
};

// Made at the first roster that holds a record. The guard below frees it with the module's
// data, at unload or at exit, when no roster holds anything any more; a roster of static
// duration that still holds records then keeps it alive instead. A roster that holds
// nothing never reaches the store (Clear), so none is made again after it was freed.
Store* theStore = nullptr;

struct StoreGuard {
  ~StoreGuard() {
    if (theStore != nullptr && theStore->Empty()) {
      delete theStore;
      theStore = nullptr;
    }
  }
} storeGuard;

Store& TheStore() {
  if (theStore == nullptr) theStore = new Store;
  return *theStore;
}

}  // namespace

Roster::Iterator::Iterator(const Cell* cell, const uint32_t* hidden, const uint32_t* hiddenEnd)
    : cell_(cell), hidden_(hidden), hiddenEnd_(hiddenEnd) {
  SkipHidden();
}

void Roster::Iterator::SkipHidden() {
  while (cell_ != nullptr && hidden_ != hiddenEnd_ && cell_->count == *hidden_) {
    cell_ = cell_->next;
    ++hidden_;
  }
}

const tagKdBroadEnter& Roster::Iterator::operator*() const { return cell_->record->record; }

Roster::Iterator& Roster::Iterator::operator++() {
  cell_ = cell_->next;
  SkipHidden();
  return *this;
}

Roster::~Roster() { Clear(); }

size_t Roster::count() const { return head_ == nullptr ? 0 : head_->count - hidden_.size(); }

void Roster::AddFront(const tagKdBroadEnter& record) {
  Store& store = TheStore();
  Cell* added = store.Cons(record, head_);
  store.Release(head_);
  head_ = added;
}

void Roster::AddHiddenFront(const tagKdBroadEnter& record) {
  if (hidden_.size() >= kMaxHidden) return;
  hidden_.reserve(kMaxHidden);
  AddFront(record);
  hidden_.insert(hidden_.begin(), head_->count);  // within the capacity: cannot fail
}

void Roster::AddFront(const ListBroadcast& list) {
  if (list.count() == 0) return;
  Store& store = TheStore();
  Cell* head = nullptr;
  if (store.FindList(head_, list.records, &head)) {
    store.Release(head_);
    head_ = head;
    return;
  }
  head = head_;
  Store::Retain(head);
  try {
    for (size_t i = 0; i < list.count(); ++i) {
      Cell* added = store.Cons(list.record(i), head);
      store.Release(head);
      head = added;
    }
  } catch (...) {
    store.Release(head);
    throw;
  }
  store.RememberList(head_, list.records, head);
  store.Release(head_);
  head_ = head;
}

bool Roster::RemoveFirst(uint32_t key) {
  if (head_ == nullptr) return false;
  Store& store = TheStore();
  Cell* const from = head_;
  // The removal remembered in the cell is the list's, whatever a roster hides: every roster
  // on the list shares it.
  if (!from->removalKnown || from->removalKey != key) {
    std::vector<Cell*> ahead;  // the cells ahead of the removed record, front first
    Cell* found = from;
    while (found != nullptr && found->record->record.entryKey() != key) {
      ahead.push_back(found);
      found = found->next;
    }
    Cell* rest = nullptr;
    if (found != nullptr) {
      rest = found->next;
      Store::Retain(rest);
      try {
        for (auto it = ahead.rbegin(); it != ahead.rend(); ++it) {
          Cell* copied = store.Cons((*it)->record, rest);
          store.Release(rest);
          rest = copied;
        }
      } catch (...) {
        store.Release(rest);
        throw;
      }
    }
    store.Release(from->afterRemoval);
    from->removalKnown = true;
    from->removalKey = key;
    from->removalFound = found != nullptr;
    from->removalDepth = found != nullptr ? found->count : 0;
    from->afterRemoval = rest;  // holds the reference taken above
  }
  if (!from->removalFound) return false;
  const uint32_t depth = from->removalDepth;
  if (std::find(hidden_.begin(), hidden_.end(), depth) != hidden_.end()) {
    return RemoveBehindHidden(key);
  }
  Store::Retain(from->afterRemoval);
  head_ = from->afterRemoval;
  store.Release(from);
  // The hidden cells ahead of the removed one were copied one record nearer the end.
  for (uint32_t& hidden : hidden_) {
    if (hidden > depth) --hidden;
  }
  return true;
}

bool Roster::RemoveBehindHidden(uint32_t key) {
  Store& store = TheStore();
  std::vector<Cell*> ahead;  // the cells ahead of the removed record, front first
  Cell* found = head_;
  auto hidden = hidden_.begin();
  for (; found != nullptr; found = found->next) {
    const bool isHidden = hidden != hidden_.end() && *hidden == found->count;
    if (isHidden) {
      ++hidden;
    } else if (found->record->record.entryKey() == key) {
      break;
    }
    ahead.push_back(found);
  }
  if (found == nullptr) return false;
  Cell* rest = found->next;
  Store::Retain(rest);
  try {
    for (auto it = ahead.rbegin(); it != ahead.rend(); ++it) {
      Cell* copied = store.Cons((*it)->record, rest);
      store.Release(rest);
      rest = copied;
    }
  } catch (...) {
    store.Release(rest);
    throw;
  }
  const uint32_t depth = found->count;
  store.Release(head_);
  head_ = rest;
  for (uint32_t& h : hidden_) {
    if (h > depth) --h;
  }
  return true;
}

void Roster::Clear() {
  hidden_.clear();
  if (head_ == nullptr) return;
  TheStore().Release(head_);
  head_ = nullptr;
}

RosterStoreFigures RosterStoreNow() {
  return theStore == nullptr ? RosterStoreFigures{} : theStore->Figures();
}

}  // namespace slothost
