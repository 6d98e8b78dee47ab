// BTreeScore: one instance's index over the score file (format in FORMAT.md), keyed by
// player id. Lookups find a player's first record in file order; a change of credits
// rewrites 4 bytes in place; a new player appends one whole record.
//
// The index is a vector of nodes sorted by key, built by Load, plus a small ordered map of
// the nodes added since, which is merged into the vector when it grows past an eighth of
// it. Lookups are O(log n) whatever the order of the ids; a loaded tree holds 12 bytes per
// distinct id. Only the first record of an id in file order has a node: later records of
// the same id are never found, so they need none.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/platform.h"

namespace slothost {

struct ScoreNode {
  int32_t key;           // player id
  int32_t value;         // credits
  int32_t recordOffset;  // file offset of the record; -1 for the sentinel (absent)
};

class BTreeScore {
 public:
  // Takes ownership of `file`, the instance's read/write handle of the score file
  // (HFILE_ERROR for none).
  explicit BTreeScore(platform::HFILE file);
  BTreeScore(const BTreeScore&) = delete;
  BTreeScore& operator=(const BTreeScore&) = delete;
  // Closes the file, then frees the nodes.
  virtual ~BTreeScore();

  // The node of the first record of `key` in file order, or the sentinel (key `key`,
  // value -1, recordOffset -1). The pointer stays valid until the next Load, Insert,
  // Update or FreeNodes.
  virtual const ScoreNode* FindNode(int32_t key);
  // The credits of the first record of `key`, or -1.
  virtual int32_t FindValue(int32_t key);
  // Frees every node; the tree is empty afterwards.
  virtual void FreeNodes();
  // Modes 1 and 2 add every whole record of the file in file order; a torn tail is ignored.
  // Any other mode reads the records and adds nothing. False when the file could not be
  // read (platform::LastError() tells why); the tree is then unchanged.
  virtual bool Load(int16_t mode);
  // Writes the header (100000) and the first record unless the file already has its header
  // (another writer started it); the tree is not touched.
  virtual bool Create(int32_t key, int32_t value, const char* name41);
  // Appends a record at 4 + 49 * (whole records) under the append lock and adds its node;
  // returns the record's offset, or -1 when the record was not written (no node is added).
  virtual int32_t Insert(int32_t key, int32_t value, const char* name41);
  // Rewrites the credits of the key's first record in place with one 4-byte write, or
  // inserts when the key is absent. False when the write failed; the node keeps its value.
  virtual bool Update(int32_t key, int32_t value, const char* name41);

  platform::HFILE file() const { return file_; }
  // Number of ids with a node.
  size_t size() const { return sorted_.size() + added_.size(); }

 private:
  ScoreNode* Find(int32_t key);
  // Adds the node of a record unless the key already has one of an earlier record.
  void AddNode(int32_t key, int32_t value, int32_t recordOffset);
  void MergeAdded();

  platform::HFILE file_;
  std::vector<ScoreNode> sorted_;       // by key, one node per key
  std::map<int32_t, ScoreNode> added_;  // keys absent from sorted_
  ScoreNode sentinel_{0, -1, -1};
};

}  // namespace slothost
