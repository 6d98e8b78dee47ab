#include "scorestore/score_index.h"

#include <algorithm>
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

bool KeyLess(const ScoreNode& a, const ScoreNode& b) {
  return a.key < b.key;
}

// Sorts by key, keeping nodes of equal keys in their order. Ids usually come in increasing
// order, which needs one pass; any other order takes a radix sort, 11 bits a pass, on the key
// with its sign bit flipped so that the unsigned digits order as the signed keys do. A pass
// whose digit is the same for every key is skipped: a million players numbered from 1 take
// two.
void StableSortByKey(std::vector<ScoreNode>& nodes) {
  if (std::is_sorted(nodes.begin(), nodes.end(), KeyLess)) return;
  if (nodes.size() < 256) {
    std::stable_sort(nodes.begin(), nodes.end(), KeyLess);
    return;
  }
  constexpr int kDigitBits = 11;
  constexpr int kPasses = 3;  // 33 bits
  constexpr size_t kBuckets = size_t{1} << kDigitBits;
  constexpr uint32_t kMask = kBuckets - 1;
  auto digits = [](const ScoreNode& node) { return static_cast<uint32_t>(node.key) ^ 0x80000000u; };
  std::vector<size_t> counts(kPasses * kBuckets);
  for (const ScoreNode& node : nodes) {
    const uint32_t u = digits(node);
    ++counts[u & kMask];
    ++counts[kBuckets + ((u >> kDigitBits) & kMask)];
    ++counts[2 * kBuckets + (u >> 2 * kDigitBits)];
  }
  const size_t n = nodes.size();
  const std::unique_ptr<ScoreNode[]> buffer(new ScoreNode[n]);  // left unset: every node is written
  ScoreNode* from = nodes.data();
  ScoreNode* to = buffer.get();
  for (int pass = 0; pass < kPasses; ++pass) {
    size_t* next = counts.data() + pass * kBuckets;
    if (std::find(next, next + kBuckets, n) != next + kBuckets) continue;
    size_t sum = 0;
    for (size_t b = 0; b < kBuckets; ++b) sum += std::exchange(next[b], sum);
    const int shift = pass * kDigitBits;
    for (size_t i = 0; i < n; ++i) to[next[(digits(from[i]) >> shift) & kMask]++] = from[i];
    std::swap(from, to);
  }
  if (from != nodes.data()) std::copy(from, from + n, nodes.data());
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
  std::vector<ScoreNode> nodes;
  nodes.reserve(static_cast<size_t>((end - from) / kScoreRecordSize));
  uint8_t last[sizeof lastRecord_];
  std::memcpy(last, lastRecord_, sizeof last);
  bool verify = !afresh && from < end_;
  bool replaced = false;
  std::unique_ptr<uint8_t[]> block;
  const size_t blockBytes = static_cast<size_t>(
      std::min<int64_t>(end - from, kScoreReadBlockRecords * kScoreRecordSize));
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
      nodes.push_back(ScoreNode{DecodeSigned32(record + kScoreIdOffset),
                                DecodeSigned32(record + kScoreCreditsOffset),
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
  }
  StableSortByKey(nodes);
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
  std::vector<ScoreNode> merged;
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
