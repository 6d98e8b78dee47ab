#include "scorestore/btree_score.h"

#include <algorithm>
#include <cstring>
#include <limits>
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
// order, which needs one pass; any other order takes a radix sort, 8 bits a pass, on the key
// with its sign bit flipped so that the unsigned digits order as the signed keys do. A pass
// whose digit is the same for every key is skipped.
void StableSortByKey(std::vector<ScoreNode>& nodes) {
  if (std::is_sorted(nodes.begin(), nodes.end(), KeyLess)) return;
  if (nodes.size() < 256) {
    std::stable_sort(nodes.begin(), nodes.end(), KeyLess);
    return;
  }
  auto digits = [](const ScoreNode& node) { return static_cast<uint32_t>(node.key) ^ 0x80000000u; };
  size_t counts[4][256] = {};
  for (const ScoreNode& node : nodes) {
    uint32_t u = digits(node);
    ++counts[0][u & 0xFF];
    ++counts[1][(u >> 8) & 0xFF];
    ++counts[2][(u >> 16) & 0xFF];
    ++counts[3][u >> 24];
  }
  std::vector<ScoreNode> buffer(nodes.size());
  ScoreNode* from = nodes.data();
  ScoreNode* to = buffer.data();
  const size_t n = nodes.size();
  for (int pass = 0; pass < 4; ++pass) {
    size_t* count = counts[pass];
    if (std::find(count, count + 256, n) != count + 256) continue;
    size_t next[256];
    size_t sum = 0;
    for (int b = 0; b < 256; ++b) {
      next[b] = sum;
      sum += count[b];
    }
    const int shift = 8 * pass;
    for (size_t i = 0; i < n; ++i) {
      to[next[(digits(from[i]) >> shift) & 0xFF]++] = from[i];
    }
    std::swap(from, to);
  }
  if (from != nodes.data()) nodes.swap(buffer);
}

}  // namespace

BTreeScore::BTreeScore(platform::HFILE file) : file_(file) {}

BTreeScore::~BTreeScore() {
  if (file_ != platform::HFILE_ERROR) platform::_lclose(file_);
}

ScoreNode* BTreeScore::Find(int32_t key) {
  auto it = std::lower_bound(sorted_.begin(), sorted_.end(), key,
                             [](const ScoreNode& node, int32_t k) { return node.key < k; });
  if (it != sorted_.end() && it->key == key) return &*it;
  if (!added_.empty()) {
    auto found = added_.find(key);
    if (found != added_.end()) return &found->second;
  }
  return nullptr;
}

const ScoreNode* BTreeScore::FindNode(int32_t key) {
  if (const ScoreNode* node = Find(key)) return node;
  sentinel_ = ScoreNode{key, -1, -1};
  return &sentinel_;
}

int32_t BTreeScore::FindValue(int32_t key) {
  const ScoreNode* node = Find(key);
  return node ? node->value : -1;
}

void BTreeScore::FreeNodes() {
  std::vector<ScoreNode>().swap(sorted_);
  added_.clear();
}

bool BTreeScore::Load(int16_t mode) {
  const bool add = mode == 1 || mode == 2;
  int64_t fileSize = platform::FileSize(file_);
  if (fileSize < 0) return false;
  // Record offsets are kept as signed 32-bit values.
  if (fileSize > std::numeric_limits<int32_t>::max()) return false;

  std::vector<ScoreNode> nodes;
  if (add) nodes.reserve(static_cast<size_t>(WholeScoreRecords(fileSize)) + size());
  bool read = ForEachScoreBlock(file_, [&](int64_t offset, const uint8_t* records, size_t count) {
    if (!add) return;
    for (size_t i = 0; i < count; ++i, records += kScoreRecordSize, offset += kScoreRecordSize) {
      nodes.push_back(ScoreNode{DecodeSigned32(records + kScoreIdOffset),
                                DecodeSigned32(records + kScoreCreditsOffset),
                                static_cast<int32_t>(offset)});
    }
  });
  if (!read) return false;
  if (nodes.empty()) return true;

  // The nodes already held go after the file's, so that a record read again replaces its
  // node; of several records of one key, the one earliest in the file keeps the node.
  nodes.insert(nodes.end(), sorted_.begin(), sorted_.end());
  for (const auto& entry : added_) nodes.push_back(entry.second);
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
  sorted_.swap(nodes);
  added_.clear();
  return true;
}

bool BTreeScore::Create(int32_t key, int32_t value, const char* name41) {
  return WriteScoreFileStart(file_, kInitialJackpot, MakeScoreRecord(key, value, name41));
}

int32_t BTreeScore::Insert(int32_t key, int32_t value, const char* name41) {
  int64_t offset = AppendScoreRecord(file_, MakeScoreRecord(key, value, name41));
  if (offset < 0) return -1;
  AddNode(key, value, static_cast<int32_t>(offset));
  return static_cast<int32_t>(offset);
}

bool BTreeScore::Update(int32_t key, int32_t value, const char* name41) {
  ScoreNode* node = Find(key);
  if (node != nullptr && node->recordOffset > 0) {
    if (!WriteScoreCredits(file_, node->recordOffset, value)) return false;
    node->value = value;
    return true;
  }
  return Insert(key, value, name41) >= 0;
}

void BTreeScore::AddNode(int32_t key, int32_t value, int32_t recordOffset) {
  if (ScoreNode* node = Find(key)) {
    // Only an earlier record takes the node over (or the same one, written anew).
    if (recordOffset <= node->recordOffset) *node = ScoreNode{key, value, recordOffset};
    return;
  }
  added_.emplace(key, ScoreNode{key, value, recordOffset});
  if (added_.size() > std::max(kMergeFloor, sorted_.size() / 8)) MergeAdded();
}

void BTreeScore::MergeAdded() {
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
