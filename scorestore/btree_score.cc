/*
 * Lookups are answered from the nodes of the shared index, while a change goes to the file first
 * and reaches a node only after its write has succeeded. Load in modes 1 and 2 and Insert attach
 * the tree to its index; until then lookups find nothing and Update takes the path of an absent
 * key. Insert catches the index up while it holds the append lock, so records of other writers are
 * seen before a new one is placed.
 */
#include "scorestore/btree_score.h"

#include <optional>

#include "scorestore/score_file.h"
#include "util/coding.h"

namespace slothost {

BTreeScore::BTreeScore(platform::HFILE file) {
  if (file == platform::HFILE_ERROR) return;
  handle_ = ScoreHandle::Share(file);
  // A file that cannot be identified now keeps a handle of its own; the index looks again.
  if (!handle_) handle_ = ScoreHandle::Own(file);
}

BTreeScore::~BTreeScore() = default;

bool BTreeScore::Attach() {
  if (!index_) {
    index_ = handle_ && handle_->key() ? ScoreIndex::ForFile(*handle_->key())
                                       : ScoreIndex::ForFile(file());
  }
  return index_ != nullptr;
}

ScoreNode* BTreeScore::Find(int32_t key) {
  return index_ ? index_->Find(key) : nullptr;
}

const ScoreNode* BTreeScore::FindNode(int32_t key) {
  if (const ScoreNode* node = Find(key)) return node;
  // There is one sentinel per tree, so the next miss overwrites the key that an earlier miss
  // handed out.
  sentinel_ = ScoreNode{key, -1, -1};
  return &sentinel_;
}

int32_t BTreeScore::FindValue(int32_t key) {
  const ScoreNode* node = Find(key);
  return node ? node->value : -1;
}

bool BTreeScore::ReadValue(int32_t key, int32_t* value) {
  ScoreNode* node = Find(key);
  if (node == nullptr) {
    *value = -1;
    return true;
  }
  uint8_t bytes[4];
  if (platform::ReadAt(file(), node->recordOffset + kScoreCreditsOffset, bytes, sizeof bytes) !=
      static_cast<int64_t>(sizeof bytes)) {
    return false;
  }
  // The node belongs to the shared index, so the fresh credits show in the other trees over this
  // file too.
  node->value = DecodeSigned32(bytes);
  *value = node->value;
  return true;
}

void BTreeScore::FreeNodes() {
  index_.reset();
}

bool BTreeScore::Load(int16_t mode) {
  if (mode != 1 && mode != 2) {
    return ForEachScoreBlock(file(), [](int64_t, const uint8_t*, size_t) {});
  }
  return Attach() && index_->CatchUp(file());
}

bool BTreeScore::Create(int32_t key, int32_t value, const char* name41) {
  return WriteScoreFileStart(file(), kInitialJackpot, MakeScoreRecord(key, value, name41));
}

int32_t BTreeScore::Insert(int32_t key, int32_t value, const char* name41) {
  if (!Attach()) return -1;
  const ScoreRecord record = MakeScoreRecord(key, value, name41);
  const ScoreNode* before = index_->Find(key);
  // A record known before the call never stops the append, whatever its credits; only one that
  // turns up under the lock can.
  const int32_t knownOffset = before ? before->recordOffset : -1;
  const int64_t offset =
      AppendScoreRecord(file(), record, [&](int64_t end) -> std::optional<int64_t> {
        // This -1 is a value, not nullopt, so AppendScoreRecord returns it at once and writes
        // nothing.
        if (!index_->CatchUp(file(), end)) return -1;
        const ScoreNode* node = index_->Find(key);
        // Another writer stored this player meanwhile: its record is the player's.
        if (node != nullptr && node->recordOffset != knownOffset && node->value >= 0) {
          return node->recordOffset;
        }
        return std::nullopt;
      });
  if (offset < 0) return -1;
  // A record appended here starts at the index's end or later. One found under the lock lies below
  // that end and already has its node, so adding it again would be wrong.
  if (offset >= index_->end()) index_->AddAppended(record, static_cast<int32_t>(offset));
  return static_cast<int32_t>(offset);
}

bool BTreeScore::Update(int32_t key, int32_t value, const char* name41) {
  ScoreNode* node = Find(key);
  if (node != nullptr && node->recordOffset > 0) {
    if (!WriteScoreCredits(file(), node->recordOffset, value)) return false;
    node->value = value;
    return true;
  }
  const int32_t offset = Insert(key, value, name41);
  if (offset < 0) return false;
  // A record that another writer appended meanwhile takes the new credits in place.
  node = Find(key);
  // After an append of our own the node already holds `value`, and the second write is skipped.
  if (node != nullptr && node->recordOffset == offset && node->value != value) {
    if (!WriteScoreCredits(file(), offset, value)) return false;
    node->value = value;
  }
  return true;
}

}  // namespace slothost
