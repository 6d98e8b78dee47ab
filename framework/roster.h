// Roster: the players present, as the host's broadcasts (list, enter, leave) announce them.
// The broadcasts and their record are laid out in protocol/broadcast.h.
//
// Storage. The host tells every instance of every arrival and departure, so in a room of P
// players each of the P instances holds nearly the same P records: stored apart, the rosters
// of a room grow with P squared. Here every roster of the process is a persistent list in one
// shared store instead:
//   - a record's 113 bytes are held once, however many rosters hold it;
//   - a cell (a record and the list behind it) is hash-consed: there is one cell per record
//     and rest, so two rosters that hold the same records in the same order are the same
//     cell, and an arrival applied to equal rosters makes one cell and finds it afterwards;
//   - a removal copies the cells ahead of the removed record (the rest is shared), and the
//     list remembers its last removal, so that of the equal rosters told of one departure
//     only the first walks and copies; the others find the answer in the cell;
//   - a host may tell an instance of its own player's arrival too, which the roster skips.
//     Skipped outright, it would make that roster differ from every other from then on, and
//     each later arrival a cell of its own in each such roster: P squared cells again. The
//     roster keeps the record instead, hidden (AddHiddenFront): its list is the others', and
//     it notes which of its cells are hidden. A hidden record is neither iterated, counted nor
//     removed.
// Cells are counted and freed with the last list (roster, cell or remembered removal) that
// holds them. A remembered removal holds its result for as long as its list lives.
//
// Every operation either completes or, when an allocation fails (std::bad_alloc), leaves the
// roster and every other roster as they were. The store is process-wide and, like the rest
// of the module, is used from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "protocol/broadcast.h"

namespace slothost {

class Roster {
 public:
  struct Cell;

  // The records, newest first. Valid until the roster next changes.
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = tagKdBroadEnter;
    using difference_type = std::ptrdiff_t;
    using pointer = const tagKdBroadEnter*;
    using reference = const tagKdBroadEnter&;

    Iterator() = default;
    // The records from `cell` on, without the cells at the depths [hidden, hiddenEnd) (the
    // records from the cell to the end of the list, in decreasing order).
    Iterator(const Cell* cell, const uint32_t* hidden, const uint32_t* hiddenEnd);
    reference operator*() const;
    pointer operator->() const { return &**this; }
    Iterator& operator++();
    Iterator operator++(int) {
      Iterator was = *this;
      ++*this;
      return was;
    }
    bool operator==(const Iterator& other) const { return cell_ == other.cell_; }

   private:
    void SkipHidden();

    const Cell* cell_ = nullptr;
    const uint32_t* hidden_ = nullptr;
    const uint32_t* hiddenEnd_ = nullptr;
  };
  class Records {
   public:
    Records(const Cell* head, const uint32_t* hidden, const uint32_t* hiddenEnd)
        : head_(head), hidden_(hidden), hiddenEnd_(hiddenEnd) {}
    Iterator begin() const { return Iterator(head_, hidden_, hiddenEnd_); }
    Iterator end() const { return Iterator(); }
    bool empty() const { return begin() == end(); }
    const tagKdBroadEnter& front() const { return *begin(); }

   private:
    const Cell* head_;
    const uint32_t* hidden_;
    const uint32_t* hiddenEnd_;
  };

  Roster() = default;
  ~Roster();
  Roster(const Roster&) = delete;
  Roster& operator=(const Roster&) = delete;

  // Newest first, the hidden ones left out.
  Records records() const {
    return Records(head_, hidden_.data(), hidden_.data() + hidden_.size());
  }
  size_t count() const;

  void AddFront(const tagKdBroadEnter& record);
  // Keeps `record` at the front hidden: the records and the count stay as they were, and no
  // removal finds it. The instance's own arrival, which the roster skips, is kept so, in
  // order that the roster's list stays the one of the rosters that hold the record. A roster
  // holding kMaxHidden hidden records already skips the record outright.
  void AddHiddenFront(const tagKdBroadEnter& record);
  static constexpr size_t kMaxHidden = 8;
  // Adds the list's records one after another at the front: afterwards they stand in reverse
  // order of the list, ahead of the records there before. All of them or none.
  void AddFront(const ListBroadcast& list);
  // Removes the frontmost record whose entryKey is `key`; false when none has it.
  bool RemoveFirst(uint32_t key);
  void Clear();

  // Whether two rosters share their storage whole (which equal rosters do, unless one keeps
  // hidden records the other does not).
  bool SharesStorageWith(const Roster& other) const {
    return head_ == other.head_ && hidden_ == other.hidden_;
  }

 private:
  // Removes the frontmost record of `key` that is not hidden, when the frontmost record of
  // the key is hidden: a walk of its own, which no other roster shares.
  bool RemoveBehindHidden(uint32_t key);

  Cell* head_ = nullptr;
  // The depths of the hidden cells (the records from each to the end of the list), front
  // first. A depth stays as it is when records are added ahead of the cell.
  std::vector<uint32_t> hidden_;
};

// What the process's shared store holds now: distinct records and cells.
struct RosterStoreFigures {
  size_t records = 0;
  size_t cells = 0;
};
RosterStoreFigures RosterStoreNow();

}  // namespace slothost
