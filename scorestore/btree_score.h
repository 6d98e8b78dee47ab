// BTreeScore: one instance's index over the score file (format in FORMAT.md), keyed by
// player id. Lookups find a player's first record in file order; a change of credits
// rewrites 4 bytes in place; a new player appends one whole record.
//
// Sketch of the interface; the score store fills in the representation.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace slothost {

struct ScoreNode {
  int32_t key;           // player id
  int32_t value;         // credits
  int32_t recordOffset;  // file offset of the record; -1 for the sentinel (absent)
};

class BTreeScore {
 public:
  // Takes ownership of `file`, the instance's read/write handle of the score file.
  explicit BTreeScore(platform::HFILE file);
  BTreeScore(const BTreeScore&) = delete;
  BTreeScore& operator=(const BTreeScore&) = delete;
  // Closes the file, then frees the nodes.
  ~BTreeScore();

  // The node of the first record of `key`, or the sentinel (recordOffset -1, value -1).
  virtual const ScoreNode* FindNode(int32_t key);
  // The credits of the first record of `key`, or -1.
  virtual int32_t FindValue(int32_t key);
  virtual void FreeNodes();
  // Modes 1 and 2 add every whole record of the file in file order; a torn tail is ignored.
  // False when the file could not be read.
  virtual bool Load(int16_t mode);
  // Writes the header (100000) and the first record; the tree is not touched.
  virtual bool Create(int32_t key, int32_t value, const char* name41);
  // Appends a record at 4 + 49 * (whole records) and adds its node; the record's offset,
  // or -1 when the write failed.
  virtual int32_t Insert(int32_t key, int32_t value, const char* name41);
  // Rewrites the credits of the key's first record in place, or inserts when absent.
  virtual bool Update(int32_t key, int32_t value, const char* name41);

  platform::HFILE file() const { return file_; }

 private:
  platform::HFILE file_;
};

}  // namespace slothost
