// BTreeScore: one instance's view of the score file (format in FORMAT.md), keyed by player
// id. Lookups find a player's first record in file order; a change of credits rewrites 4
// bytes in place; a new player appends one whole record.
//
// Every tree of the process whose handle leads to the same file shares one ScoreIndex
// (score_index.h): the first Load of a process reads the whole file, a later one only the
// records appended since any tree of the process last looked. They share one handle of the
// file too (score_handle.h): the handle a tree is given is closed at once when the process
// already holds one of that file. A tree sees the index once it has loaded or appended, and
// no more after FreeNodes; it keeps its handle until it is destroyed.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/platform.h"
#include "scorestore/score_handle.h"
#include "scorestore/score_index.h"

namespace slothost {

class BTreeScore final {
 public:
  // Takes ownership of `file`, the instance's read/write handle of the score file
  // (HFILE_ERROR for none): when the process already holds a handle of that file, `file` is
  // closed and the tree works through that one (file() tells which). A file that cannot be
  // identified stays the tree's own. Throws std::bad_alloc, leaving `file` the caller's and
  // open, when memory runs out.
  explicit BTreeScore(platform::HFILE file);
  BTreeScore(const BTreeScore&) = delete;
  BTreeScore& operator=(const BTreeScore&) = delete;
  // Lets go of the shared handle (closed with the last tree over the file) and index.
  ~BTreeScore();

  // The node of the first record of `key` in file order, or the sentinel (key `key`,
  // value -1, recordOffset -1). The pointer stays valid until the next Load, Insert,
  // Update or FreeNodes of any tree over the same file.
  const ScoreNode* FindNode(int32_t key);
  // The credits of the first record of `key` as last read or written by this process, or -1.
  int32_t FindValue(int32_t key);
  // Lets go of the index: this tree is empty afterwards (the other trees keep theirs).
  void FreeNodes();
  // Modes 1 and 2 bring the index up to the file as it stands: the whole records appended
  // since the process last looked, or the whole file when it shrank or was replaced; a torn
  // tail is ignored. Any other mode reads the records and adds nothing. False when the file
  // could not be read (platform::LastError() tells why); the index is then unchanged.
  bool Load(int16_t mode);
  // Writes the header (100000) and the first record unless the file already has its header
  // (another writer started it); the tree is not touched.
  bool Create(int32_t key, int32_t value, const char* name41);
  // Appends a record at 4 + 49 * (whole records) under the append lock and adds its node;
  // returns the record's offset, or -1 when the record was not written (no node is added).
  // Under the lock the index first reads the records appended since it last looked: when
  // they bring the key's first record, with credits of 0 or more, that record is the key's
  // and nothing is appended (its offset is returned).
  int32_t Insert(int32_t key, int32_t value, const char* name41);
  // Rewrites the credits of the key's first record in place with one 4-byte write, or
  // inserts when the key is absent. False when the write failed; the node keeps its value.
  bool Update(int32_t key, int32_t value, const char* name41);

  // Reads the credits of the key's first record from the file, where another process may
  // have changed them, into *value (-1 when the key has no record). False when the read
  // failed.
  bool ReadValue(int32_t key, int32_t* value);

  // The handle the tree reads and writes through: the process's handle of the file.
  platform::HFILE file() const { return handle_ ? handle_->file() : platform::HFILE_ERROR; }
  // Number of ids with a node.
  size_t size() const { return index_ ? index_->size() : 0; }

 private:
  ScoreNode* Find(int32_t key);
  // Attaches the tree to its file's index; false when the file cannot be identified.
  bool Attach();

  // Held apart from the index, so that FreeNodes, or a file replaced under the index, never
  // leaves the tree without its handle.
  std::shared_ptr<ScoreHandle> handle_;
  std::shared_ptr<ScoreIndex> index_;
  ScoreNode sentinel_{0, -1, -1};
};

}  // namespace slothost
