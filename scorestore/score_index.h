// ScoreIndex: the process's one index of one score file, shared by every BTreeScore whose
// handle leads to that file (the same device and inode), and released with the last of
// them. It maps each player id to the first record of that id in file order.
//
// The index follows the file as it stands: CatchUp reads the whole records that any handle
// of any process appended since the index last looked, and reads the file afresh when it
// shrank or when the last record the index holds is no longer there. A trailing piece
// shorter than a record is never indexed. Every change is made whole or not at all: a
// failed read, or memory running out, leaves the index as it was, so one instance's failure
// never spoils what the others see.
//
// The nodes are a vector sorted by key plus a small ordered map of the nodes added since,
// merged into the vector when it grows past an eighth of it: 12 bytes per distinct id per
// process, lookups O(log n) whatever the order of the ids.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/platform.h"
#include "scorestore/score_file.h"
#include "scorestore/score_handle.h"

namespace slothost {

struct ScoreNode {
  int32_t key;           // player id
  int32_t value;         // credits
  int32_t recordOffset;  // file offset of the record; -1 for the sentinel (absent)
};

// The allocator of the index's arrays. An array of several megabytes (the nodes of a large
// file, and the sort's second array) is advised to be backed by large pages where whole
// ones fit inside it, so that its first touch takes a few page faults instead of one per
// 4 KiB, and the sort's scattered writes stay within a few entries of the address cache.
// The array is allocated as any other: it takes no more memory than its size.
template <typename T>
struct IndexArrayAllocator {
  using value_type = T;
  static constexpr size_t kAdviseFrom = size_t{4} << 20;

  IndexArrayAllocator() = default;
  template <typename U>
  IndexArrayAllocator(const IndexArrayAllocator<U>&) {}  // NOLINT: converting, as allocators are

  T* allocate(size_t n) {
    const size_t bytes = n * sizeof(T);
    T* p = static_cast<T*>(::operator new(bytes));
    if (bytes >= kAdviseFrom) platform::AdviseLargePages(p, bytes);
    return p;
  }
  void deallocate(T* p, size_t) noexcept { ::operator delete(p); }
  template <typename U>
  bool operator==(const IndexArrayAllocator<U>&) const { return true; }
};
using ScoreNodes = std::vector<ScoreNode, IndexArrayAllocator<ScoreNode>>;

class ScoreIndex : public std::enable_shared_from_this<ScoreIndex> {
 public:
  // The index of the file that `file` leads to, made (empty) when the process has none.
  // Null when the file cannot be identified (platform::LastError() tells why). Throws
  // std::bad_alloc when memory runs out.
  static std::shared_ptr<ScoreIndex> ForFile(platform::HFILE file);
  // The index of the file `key` names, made (empty) when the process has none. Throws
  // std::bad_alloc when memory runs out.
  static std::shared_ptr<ScoreIndex> ForFile(const ScoreFileKey& key);
  // Number of indexes the process holds: one per score file in use.
  static size_t Count();

  ScoreIndex(const ScoreIndex&) = delete;
  ScoreIndex& operator=(const ScoreIndex&) = delete;
  ~ScoreIndex();

  // Indexes the whole records that lie between what the index holds and `end` (the end of
  // the file's whole records, or -1 to take the file's length now), reading through `file`.
  // False when a read failed; the index is then unchanged.
  bool CatchUp(platform::HFILE file, int64_t end = -1);

  // The node of the key's first record, or null. Valid until the next change of the index.
  ScoreNode* Find(int32_t key);
  // Adds the node of a record written at `recordOffset`, the end of what the index holds,
  // unless the key already has a node of an earlier record.
  void AddAppended(const ScoreRecord& record, int32_t recordOffset);

  // Number of ids with a node.
  size_t size() const { return sorted_.size() + added_.size(); }
  // The file offset up to which records have been indexed.
  int64_t end() const { return end_; }

 private:
  using Registry = std::map<ScoreFileKey, ScoreIndex*>;

  explicit ScoreIndex(ScoreFileKey key) : key_(key) {}
  static Registry& Indexes();

  // Reads the records from `from` to `end` into new nodes and merges them, or (when
  // `afresh`) builds the index from them alone.
  bool ReadRecords(platform::HFILE file, int64_t from, int64_t end, bool afresh);
  void AddNode(int32_t key, int32_t value, int32_t recordOffset);
  void MergeAdded();

  ScoreFileKey key_;
  int64_t end_ = 4;  // the header's size: nothing indexed yet
  // The id and name bytes of the last record indexed: still the same at a catch-up when the
  // file was not replaced meanwhile.
  uint8_t lastRecord_[4 + kScoreNameSize] = {};
  ScoreNodes sorted_;       // by key, one node per key
  std::map<int32_t, ScoreNode> added_;  // keys absent from sorted_
};

}  // namespace slothost
