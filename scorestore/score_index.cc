#include "scorestore/score_index.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "scorestore/score_file.h"
#include "util/coding.h"

namespace slothost {

namespace {

// The map of added nodes is merged into the sorted vector once it holds more than this many
// nodes and more than an eighth of the vector's.
constexpr size_t kMergeFloor = 64;

// The index reads the records in blocks of about 256 KiB: each block is still in the
// processor's cache when its records are taken into nodes.
constexpr size_t kIndexReadBlockRecords = (256 << 10) / kScoreRecordSize;

bool KeyLess(const ScoreNode& a, const ScoreNode& b) {
  return a.key < b.key;
}

// The key's digits: its bits with the sign bit flipped, so that they order as the signed keys.
uint32_t Digits(const ScoreNode& node) {
  return static_cast<uint32_t>(node.key) ^ 0x80000000u;
}

// Stable counting sort of [from, from + n) into `to` on the digit (digits >> shift) & mask,
// with the places of each digit value given in `next` (the count of each, made into the
// first place by this function).
void CountingPass(const ScoreNode* from, ScoreNode* to, size_t n, size_t* next, size_t buckets,
                  int shift, uint32_t mask) {
  size_t sum = 0;
  for (size_t b = 0; b < buckets; ++b) sum += std::exchange(next[b], sum);
  for (size_t i = 0; i < n; ++i) to[next[(Digits(from[i]) >> shift) & mask]++] = from[i];
}

// What a sort needs to know of the keys, taken as they come: whether they are in order
// already, and the bits in which some of them differ.
struct KeyScan {
  bool sorted = true;
  uint32_t differing = 0;
  bool any = false;
  int32_t last = 0;
  uint32_t first = 0;

  void Add(int32_t key) {
    const uint32_t digits = static_cast<uint32_t>(key) ^ 0x80000000u;
    if (any) {
      sorted &= last <= key;
      differing |= digits ^ first;
    } else {
      any = true;
      first = digits;
    }
    last = key;
  }
};

// Sorts by key; of equal keys the order is not kept (the caller keeps the node of the
// earliest record of a key by its offset). Ids usually come in increasing order, which
// needs one pass; any other order takes a radix sort. Only the bits in which some keys
// differ are sorted on, in as few digits of at most 11 bits as cover them, split evenly: a
// million players numbered from 1 differ in their lowest 20 bits, two digits of 10 bits.
// The nodes are first distributed into groups by their highest digit, the only pass that
// writes all over an array of the index's size; each group (about a thousand nodes for a
// million) is then sorted on the lower digits while it lies in the processor's cache.
void SortByKey(ScoreNodes& nodes, const KeyScan& scan) {
  const size_t n = nodes.size();
  if (n < 2 || scan.sorted) return;
  const uint32_t differing = scan.differing;
  if (n < 256) {
    std::sort(nodes.begin(), nodes.end(), KeyLess);
    return;
  }
  constexpr int kMaxDigitBits = 11;
  const int bits = 32 - std::countl_zero(differing);
  const int passes = (bits + kMaxDigitBits - 1) / kMaxDigitBits;
  const int digitBits = (bits + passes - 1) / passes;
  const size_t buckets = size_t{1} << digitBits;
  const uint32_t mask = static_cast<uint32_t>(buckets - 1);
  const int topShift = (passes - 1) * digitBits;
  auto top = [&](const ScoreNode& node) { return (Digits(node) >> topShift) & mask; };

  // next[b]: the nodes of group b, made into its first place by the pass; ends[b]: its end.
  std::vector<size_t> next(buckets);
  for (const ScoreNode& node : nodes) ++next[top(node)];
  std::vector<size_t> ends(buckets);
  size_t largest = 0;
  for (size_t b = 0, sum = 0; b < buckets; ++b) {
    largest = std::max(largest, next[b]);
    sum += next[b];
    ends[b] = sum;
  }
  // Left unset: every node is written.
  IndexArrayAllocator<ScoreNode> allocator;
  const auto release = [&](ScoreNode* p) { allocator.deallocate(p, n); };
  const std::unique_ptr<ScoreNode[], decltype(release)> grouped(allocator.allocate(n), release);
  CountingPass(nodes.data(), grouped.get(), n, next.data(), buckets, topShift, mask);
  ScoreNode* data = nodes.data();
  if (passes == 1) {
    std::copy(grouped.get(), grouped.get() + n, data);
    return;
  }

  std::vector<ScoreNode> scratch(largest);
  std::vector<size_t> counts(buckets);
  size_t begin = 0;
  for (size_t b = 0; b < buckets; ++b) {
    const size_t count = ends[b] - begin;
    if (count > 1) {
      // The passes go from the grouped array, then between the scratch array and the
      // group's place, so that the last one writes into that place.
      const int rest = passes - 1;
      const ScoreNode* from = grouped.get() + begin;
      ScoreNode* to = rest % 2 == 1 ? data + begin : scratch.data();
      for (int pass = 0; pass < rest; ++pass) {
        const int shift = pass * digitBits;
        std::fill(counts.begin(), counts.end(), 0);
        for (size_t i = 0; i < count; ++i) ++counts[(Digits(from[i]) >> shift) & mask];
        CountingPass(from, to, count, counts.data(), buckets, shift, mask);
        from = to;
        to = to == scratch.data() ? data + begin : scratch.data();
      }
    } else if (count == 1) {
      data[begin] = grouped[begin];
    }
    begin = ends[b];
  }
}

// The bytes of a record that never change once it is written: the id and the name.
void CopyFixedBytes(const uint8_t* record, uint8_t* out45) {
  std::memcpy(out45, record + kScoreIdOffset, 4);
  std::memcpy(out45 + 4, record + kScoreNameOffset, kScoreNameSize);
}

}  // namespace

namespace {
// Set once the registry below has been destroyed (the module unloads or the process
// exits): an index released after that has nothing to leave.
bool registryGone = false;
}  // namespace

ScoreIndex::Registry& ScoreIndex::Indexes() {
  struct Holder {
    ~Holder() { registryGone = true; }
    Registry indexes;
  };
  static Holder holder;
  return holder.indexes;
}

std::shared_ptr<ScoreIndex> ScoreIndex::ForFile(platform::HFILE file) {
  const std::optional<platform::FileIdentity> id = platform::IdentifyFile(file);
  if (!id) return nullptr;
  return ForFile(ScoreFileKey{id->device, id->inode});
}

std::shared_ptr<ScoreIndex> ScoreIndex::ForFile(const ScoreFileKey& key) {
  Registry& indexes = Indexes();
  auto found = indexes.find(key);
  if (found != indexes.end()) return found->second->shared_from_this();
  auto index = std::shared_ptr<ScoreIndex>(new ScoreIndex(key));
  indexes.emplace(key, index.get());
  return index;
}

size_t ScoreIndex::Count() {
  return Indexes().size();
}

ScoreIndex::~ScoreIndex() {
  if (registryGone) return;
  Registry& indexes = Indexes();
  auto found = indexes.find(key_);
  if (found != indexes.end() && found->second == this) indexes.erase(found);
}

bool ScoreIndex::CatchUp(platform::HFILE file, int64_t end) {
  if (end < 0) {
    const int64_t size = platform::FileSize(file);
    if (size < 0) return false;
    end = ScoreRecordOffset(WholeScoreRecords(size));
  }
  // Record offsets are kept as signed 32-bit values.
  if (end > std::numeric_limits<int32_t>::max()) {
    end = ScoreRecordOffset((std::numeric_limits<int32_t>::max() - kScoreHeaderSize) /
                            kScoreRecordSize);
  }
  if (end < end_) return ReadRecords(file, kScoreHeaderSize, end, true);
  if (end_ == kScoreHeaderSize) {
    return end == end_ || ReadRecords(file, kScoreHeaderSize, end, false);
  }
  // The last record indexed is read again with the new ones: when it is not the same, the
  // file was replaced in place and is read afresh.
  return ReadRecords(file, end_ - kScoreRecordSize, end, false);
}

bool ScoreIndex::ReadRecords(platform::HFILE file, int64_t from, int64_t end, bool afresh) {
  ScoreNodes nodes;
  nodes.reserve(static_cast<size_t>((end - from) / kScoreRecordSize));
  uint8_t last[sizeof lastRecord_];
  std::memcpy(last, lastRecord_, sizeof last);
  bool verify = !afresh && from < end_;
  KeyScan scan;
  bool replaced = false;
  std::unique_ptr<uint8_t[]> block;
  const size_t blockBytes = static_cast<size_t>(
      std::min<int64_t>(end - from, kIndexReadBlockRecords * kScoreRecordSize));
  if (blockBytes > 0) block.reset(new uint8_t[blockBytes]);
  int64_t offset = from;
  while (offset < end && !replaced) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(end - offset, blockBytes));
    const int64_t got = platform::ReadAt(file, offset, block.get(), want);
    if (got < 0) return false;
    const size_t count = static_cast<size_t>(got) / kScoreRecordSize;
    const uint8_t* record = block.get();
    const uint8_t* lastRead = nullptr;
    for (size_t i = 0; i < count; ++i, record += kScoreRecordSize, offset += kScoreRecordSize) {
      if (verify) {
        verify = false;
        uint8_t fixed[sizeof lastRecord_];
        CopyFixedBytes(record, fixed);
        if (std::memcmp(fixed, lastRecord_, sizeof fixed) != 0) {
          replaced = true;
          break;
        }
        continue;
      }
      const int32_t key = DecodeSigned32(record + kScoreIdOffset);
      scan.Add(key);
      nodes.push_back(ScoreNode{key, DecodeSigned32(record + kScoreCreditsOffset),
                                static_cast<int32_t>(offset)});
      lastRead = record;
    }
    if (lastRead != nullptr) CopyFixedBytes(lastRead, last);
    // A short read means that the file was cut shorter meanwhile: its end is the end.
    if (static_cast<size_t>(got) < want) {
      if (verify) replaced = true;  // even the last record indexed is gone
      end = offset;
      break;
    }
  }
  if (replaced) return ReadRecords(file, kScoreHeaderSize, end, true);

  if (!afresh && added_.size() + nodes.size() <= std::max(kMergeFloor, sorted_.size() / 8)) {
    // A few records appended since, as at most starts: they join the small map and the
    // sorted nodes stay as they are, so a catch-up costs what it reads, not the whole index.
    // A key already held keeps its node (of an earlier record), and of several new records of
    // one key the first in the file keeps it.
    std::map<int32_t, ScoreNode> fresh;
    for (const ScoreNode& node : nodes) {
      if (Find(node.key) == nullptr) fresh.emplace(node.key, node);
    }
    // Nothing below can fail: merge moves the map's nodes without allocating.
    added_.merge(fresh);
    if (offset > end_) {
      std::memcpy(lastRecord_, last, sizeof last);
      end_ = offset;
    }
    return true;
  }

  // The nodes already held go after the new ones; of several records of one key, the one
  // earliest in the file keeps the node.
  if (!afresh) {
    nodes.reserve(nodes.size() + size());
    nodes.insert(nodes.end(), sorted_.begin(), sorted_.end());
    for (const auto& entry : added_) nodes.push_back(entry.second);
    scan = KeyScan{};
    for (const ScoreNode& node : nodes) scan.Add(node.key);
  }
  SortByKey(nodes, scan);
  size_t kept = 0;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (kept > 0 && nodes[kept - 1].key == nodes[i].key) {
      if (nodes[i].recordOffset < nodes[kept - 1].recordOffset) nodes[kept - 1] = nodes[i];
    } else {
      nodes[kept++] = nodes[i];
    }
  }
  nodes.resize(kept);
  if (nodes.capacity() - kept > kept / 8) nodes.shrink_to_fit();
  // Nothing below can fail.
  sorted_.swap(nodes);
  added_.clear();
  if (afresh || offset > end_) {
    std::memcpy(lastRecord_, last, sizeof last);
    end_ = offset;
  }
  return true;
}

ScoreNode* ScoreIndex::Find(int32_t key) {
  auto it = std::lower_bound(sorted_.begin(), sorted_.end(), key,
                             [](const ScoreNode& node, int32_t k) { return node.key < k; });
  if (it != sorted_.end() && it->key == key) return &*it;
  if (!added_.empty()) {
    auto found = added_.find(key);
    if (found != added_.end()) return &found->second;
  }
  return nullptr;
}

void ScoreIndex::AddAppended(const ScoreRecord& record, int32_t recordOffset) {
  uint8_t bytes[kScoreRecordSize];
  EncodeScoreRecord(record, bytes);
  AddNode(record.id, record.credits, recordOffset);
  if (recordOffset == end_) {
    end_ += kScoreRecordSize;
    CopyFixedBytes(bytes, lastRecord_);
  }
}

void ScoreIndex::AddNode(int32_t key, int32_t value, int32_t recordOffset) {
  if (ScoreNode* node = Find(key)) {
    // Only an earlier record takes the node over (or the same one, written anew).
    if (recordOffset <= node->recordOffset) *node = ScoreNode{key, value, recordOffset};
    return;
  }
  added_.emplace(key, ScoreNode{key, value, recordOffset});
  if (added_.size() > std::max(kMergeFloor, sorted_.size() / 8)) {
    // Merging only makes later lookups cheaper: without the memory for it the map goes on.
    try {
      MergeAdded();
    } catch (const std::bad_alloc&) {
    }
  }
}

void ScoreIndex::MergeAdded() {
  ScoreNodes merged;
  merged.reserve(sorted_.size() + added_.size());
  auto added = added_.begin();
  for (const ScoreNode& node : sorted_) {
    for (; added != added_.end() && added->first < node.key; ++added) {
      merged.push_back(added->second);
    }
    merged.push_back(node);
  }
  for (; added != added_.end(); ++added) merged.push_back(added->second);
  sorted_.swap(merged);
  added_.clear();
}

}  // namespace slothost
