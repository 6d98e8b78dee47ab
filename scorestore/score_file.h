// The score file "SLOTS.DAT": a 4-byte jackpot header followed by 49-byte ScoreRecords,
// little-endian, packed. The layout, the torn-tail rule and the append lock are written
// down in FORMAT.md beside this file.
//
// Every function here works on an open platform handle and never moves its file position:
// reads and writes are positioned (platform::ReadAt / platform::WriteAt).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace slothost {

inline constexpr int64_t kScoreHeaderSize = 4;
inline constexpr int64_t kScoreRecordSize = 49;
inline constexpr size_t kScoreNameSize = 41;  // at most 40 characters and a zero byte
// Field offsets inside a record.
inline constexpr int64_t kScoreIdOffset = 0;
inline constexpr int64_t kScoreCreditsOffset = 4;
inline constexpr int64_t kScoreNameOffset = 8;
// The jackpot a new score file starts with.
inline constexpr int32_t kInitialJackpot = 100000;
// The append lock covers the record area: from the first record to the end and beyond.
inline constexpr int64_t kScoreAppendLockOffset = kScoreHeaderSize;
// How long a writer waits for a lock of the score file before it gives up.
inline constexpr std::chrono::milliseconds kScoreLockWait{3000};
// Records are read in blocks of whole records of about 1 MiB.
inline constexpr size_t kScoreReadBlockRecords = (1 << 20) / kScoreRecordSize;

// One player's record, as stored.
struct ScoreRecord {
  int32_t id = 0;
  int32_t credits = 0;
  // The name buffer as stored: the text ends at the first zero byte; bytes after it carry
  // no meaning.
  char name[kScoreNameSize] = {};

  // The name text: up to the first zero byte, at most 40 characters.
  std::string_view NameText() const;
};

// A record of `id` and `credits` whose name holds the 41 bytes of `name41` as they are
// (an empty name when `name41` is null).
ScoreRecord MakeScoreRecord(int32_t id, int32_t credits, const char* name41);

// Writes the 49 bytes of `record` to `dst`.
void EncodeScoreRecord(const ScoreRecord& record, uint8_t* dst);
// Reads a record from the 49 bytes at `src`.
ScoreRecord DecodeScoreRecord(const uint8_t* src);

// File offset of record number `index`.
constexpr int64_t ScoreRecordOffset(int64_t index) {
  return kScoreHeaderSize + kScoreRecordSize * index;
}
// Number of whole records in a file of `fileSize` bytes; a torn tail does not count.
constexpr int64_t WholeScoreRecords(int64_t fileSize) {
  return fileSize <= kScoreHeaderSize ? 0 : (fileSize - kScoreHeaderSize) / kScoreRecordSize;
}

// Visits the whole records of the file in file order, reading blocks of up to
// kScoreReadBlockRecords records with one positioned read each. `visit` gets the file offset
// of the block's first record, the encoded records (49 bytes each, back to back) and their
// count. The records are those below the file length taken at the start; a trailing piece
// shorter than a record is ignored. False when the length or a block could not be read
// (platform::LastError() tells why); blocks before the failure have been visited.
bool ForEachScoreBlock(
    platform::HFILE file,
    const std::function<void(int64_t offset, const uint8_t* records, size_t count)>& visit);

// As ForEachScoreBlock, one decoded record at a time.
bool ForEachRecord(platform::HFILE file,
                   const std::function<void(int64_t offset, const ScoreRecord& record)>& visit);

// Appends `record` after the last whole record, overwriting a torn tail, so that the file
// ends at 4 + 49 * n bytes again. Holds the exclusive append lock (an open-file-description
// lock on [kScoreAppendLockOffset, end)) while it takes the length and writes the record
// with one positioned write, so appends through any handles of any processes never tear or
// interleave. The lock is waited for as SetScoreLockWait says; where the file system cannot
// lock at all, the record is written without it (see TakeUnlockedAppendNotice). The handle
// must be open for writing. Returns the record's offset, or -1 when locking, the length or
// the write failed, or when the offset would not fit 31 bits.
int64_t AppendScoreRecord(platform::HFILE file, const ScoreRecord& record);
// As above, but calls `underLock` once the lock is held and the length taken, with the
// offset the record is to take. When it returns a value, nothing is written and that value
// is returned (an offset the caller takes instead, or -1 to fail); when it returns nothing,
// the record is written.
int64_t AppendScoreRecord(platform::HFILE file, const ScoreRecord& record,
                          const std::function<std::optional<int64_t>(int64_t end)>& underLock);

// An exclusive lock of a range of the score file, taken with a bounded wait and given back
// at the end of its life. It retries F_OFD_SETLK with a growing pause, so that a process
// that stopped while holding the lock (or a hung network file system) costs a few seconds
// and a failed write, never the host's thread. On a file system that cannot lock at all
// the holder goes on without the lock (see TakeUnlockedAppendNotice).
class ScoreFileLock {
 public:
  ScoreFileLock(platform::HFILE file, int64_t offset, int64_t length);
  ScoreFileLock(const ScoreFileLock&) = delete;
  ScoreFileLock& operator=(const ScoreFileLock&) = delete;
  ~ScoreFileLock();
  // True when the holder may write: the lock is held, or the file system has none.
  // Otherwise platform::LastError() tells why (kErrorLockViolation: still held elsewhere).
  bool usable() const { return held_ || unlocked_; }

 private:
  platform::HFILE file_;
  int64_t offset_;
  int64_t length_;
  bool held_ = false;
  bool unlocked_ = false;
};

// The jackpot lock: the header's four bytes, apart from the append lock's range.
inline constexpr int64_t kScoreJackpotLockOffset = 0;
inline constexpr int64_t kScoreJackpotLockLength = kScoreHeaderSize;

// Sets how long the locks of the score file are waited for (kScoreLockWait by default). A
// lock still held by another open file description after the wait fails the write with
// LastError kErrorLockViolation.
void SetScoreLockWait(std::chrono::milliseconds wait);
// True once, the first time it is asked after a write of this process went ahead without
// the lock because the file system cannot take it (LastError kErrorNotSupported): the
// caller tells the operator that no other host may then share the file.
bool TakeUnlockedAppendNotice();
// Puts the notice back as the process starts with it: nothing went ahead unlocked yet.
void ResetUnlockedAppendNotice();

// Writes the header and record 0 with one positioned write (53 bytes at offset 0), under
// the append lock, when the file taken under the lock is shorter than its header. A file
// that has its header (another writer started it meanwhile) is left as it is and true is
// returned: the caller reads the header and looks for its record. False when locking, the
// length or the write failed.
bool WriteScoreFileStart(platform::HFILE file, int32_t jackpot, const ScoreRecord& first);

// Rewrites the 4 credits bytes of the record at `recordOffset` with one positioned write.
bool WriteScoreCredits(platform::HFILE file, int64_t recordOffset, int32_t credits);

// The winner file beside the score file: the same name with the extension ".WIN", holding
// the text of the last winner's name as it was given (no terminator). Rooms on one score
// file learn a win of another process's player from it.
inline constexpr std::string_view kWinnerFileExtension = ".WIN";
// At most this many bytes of the winner file are read.
inline constexpr size_t kWinnerFileLimit = 4096;
std::string WinnerFilePath(std::string_view scorePath);
// Replaces the winner file's content with `name`; false when it could not be written.
bool WriteWinnerName(std::string_view scorePath, std::string_view name);
// The winner file's content; nothing when it is absent or cannot be read.
std::optional<std::string> ReadWinnerName(std::string_view scorePath);

// Reads the jackpot header; false when the file is shorter than 4 bytes or the read failed.
bool ReadScoreHeader(platform::HFILE file, int32_t* jackpot);
// Rewrites the 4 header bytes with one positioned write.
bool WriteScoreHeader(platform::HFILE file, int32_t jackpot);

}  // namespace slothost
