/*
 * Reads and writes the score file at computed offsets and keeps a winner's name in a second file
 * beside it. An append, like the write that starts a file, takes the append lock before it asks
 * for the length, so no other writer that keeps to the lock can take the same slot. Writes of
 * credits or of the header in place take no lock here; a caller that needs one holds it around the
 * call. Readers measure the file once and visit its whole records block by block.
 */
#include "scorestore/score_file.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>

#include "util/coding.h"

namespace slothost {

namespace {

// Each lock reads this once when it starts, so a change does not reach a wait already under way.
std::atomic<int64_t> lockWaitMs{std::chrono::milliseconds(kScoreLockWait).count()};
// 0: every lock taken so far; 1: an append went ahead without the lock and nobody has been
// told; 2: told.
std::atomic<int> unlockedNotice{0};

}  // namespace

// Tries without blocking and sleeps between tries: 200 µs, 400 µs and so on up to 25.6 ms, then 50
// ms each time. It also returns when the lock was not granted, so callers must check usable()
// before they go on.
ScoreFileLock::ScoreFileLock(platform::HFILE file, int64_t offset, int64_t length)
    : file_(file), offset_(offset), length_(length) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(lockWaitMs.load());
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    if (platform::TryLockRange(file, offset, length)) {
      held_ = true;
      return;
    }
    const uint16_t error = platform::LastError();
    // Where locks are not supported, the work goes ahead without one and the notice is raised.
    if (error == platform::kErrorNotSupported) {
      unlocked_ = true;
      int expected = 0;
      // Only 0 becomes 1 here, so a notice that was already told is not raised again.
      unlockedNotice.compare_exchange_strong(expected, 1);
      return;
    }
    // Waiting helps only against a lock that someone else holds; other errors end the attempt at
    // once.
    if (error != platform::kErrorLockViolation) return;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return;  // LastError stays kErrorLockViolation
    // The sleep is cut to the time left, so a last try follows when the deadline comes.
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(50));
  }
}

ScoreFileLock::~ScoreFileLock() {
  if (held_) platform::UnlockRange(file_, offset_, length_);
}

void SetScoreLockWait(std::chrono::milliseconds wait) {
  lockWaitMs.store(wait.count());
}

bool TakeUnlockedAppendNotice() {
  int expected = 1;
  // The step from 1 to 2 is atomic, so of several callers at once only one gets true.
  return unlockedNotice.compare_exchange_strong(expected, 2);
}

void ResetUnlockedAppendNotice() {
  unlockedNotice.store(0);
}

std::string_view ScoreRecord::NameText() const {
  // The search leaves out the last byte, so a name without a zero gives 40 characters.
  const void* end = std::memchr(name, 0, kScoreNameSize - 1);
  size_t length =
      end ? static_cast<size_t>(static_cast<const char*>(end) - name) : kScoreNameSize - 1;
  return std::string_view(name, length);
}

ScoreRecord MakeScoreRecord(int32_t id, int32_t credits, const char* name41) {
  ScoreRecord record;
  record.id = id;
  record.credits = credits;
  // This copies all 41 bytes, also those behind the terminator, so name41 must point to a full
  // buffer and not to a shorter string.
  if (name41 != nullptr) std::memcpy(record.name, name41, kScoreNameSize);
  return record;
}

void EncodeScoreRecord(const ScoreRecord& record, uint8_t* dst) {
  EncodeSigned32(dst + kScoreIdOffset, record.id);
  EncodeSigned32(dst + kScoreCreditsOffset, record.credits);
  std::memcpy(dst + kScoreNameOffset, record.name, kScoreNameSize);
}

ScoreRecord DecodeScoreRecord(const uint8_t* src) {
  ScoreRecord record;
  record.id = DecodeSigned32(src + kScoreIdOffset);
  record.credits = DecodeSigned32(src + kScoreCreditsOffset);
  std::memcpy(record.name, src + kScoreNameOffset, kScoreNameSize);
  return record;
}

bool ForEachScoreBlock(platform::HFILE file,
                       const std::function<void(int64_t, const uint8_t*, size_t)>& visit) {
  int64_t size = platform::FileSize(file);
  if (size < 0) return false;
  // Rounds down to whole records: a size of 160 holds (160 - 4) / 49 = 3 of them, so end is 151
  // and the last 9 bytes are left out.
  const int64_t end = ScoreRecordOffset(WholeScoreRecords(size));
  if (end <= kScoreHeaderSize) return true;

  const size_t blockBytes = static_cast<size_t>(
      std::min<int64_t>(end - kScoreHeaderSize, kScoreReadBlockRecords * kScoreRecordSize));
  std::unique_ptr<uint8_t[]> block(new uint8_t[blockBytes]);
  int64_t offset = kScoreHeaderSize;
  while (offset < end) {
    size_t want = static_cast<size_t>(std::min<int64_t>(end - offset, blockBytes));
    int64_t got = platform::ReadAt(file, offset, block.get(), want);
    if (got < 0) return false;
    size_t count = static_cast<size_t>(got) / kScoreRecordSize;
    // The next read reuses the buffer, so visit must copy whatever it wants to keep.
    if (count > 0) visit(offset, block.get(), count);
    // A short read means that the file was cut shorter meanwhile: its end is the end.
    if (static_cast<size_t>(got) < want) break;
    // The read was complete and each block is a multiple of the record size, so offset stays at
    // the start of a record.
    offset += got;
  }
  return true;
}

bool ForEachRecord(platform::HFILE file,
                   const std::function<void(int64_t, const ScoreRecord&)>& visit) {
  return ForEachScoreBlock(file, [&](int64_t offset, const uint8_t* records, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      visit(offset + static_cast<int64_t>(i) * kScoreRecordSize,
            DecodeScoreRecord(records + i * kScoreRecordSize));
    }
  });
}

int64_t AppendScoreRecord(platform::HFILE file, const ScoreRecord& record) {
  return AppendScoreRecord(file, record, nullptr);
}

int64_t AppendScoreRecord(platform::HFILE file, const ScoreRecord& record,
                          const std::function<std::optional<int64_t>(int64_t end)>& underLock) {
  uint8_t bytes[kScoreRecordSize];
  EncodeScoreRecord(record, bytes);

  ScoreFileLock lock(file, kScoreAppendLockOffset, 0);
  if (!lock.usable()) return -1;
  int64_t size = platform::FileSize(file);
  if (size < 0) return -1;
  // The slot follows the last whole record, not the last byte: a size of 77 gives 53, and the torn
  // 24 bytes are overwritten.
  int64_t offset = ScoreRecordOffset(WholeScoreRecords(size));
  if (underLock) {
    // Any value, -1 included, takes the place of the append and becomes the result; only nullopt
    // lets the write go on.
    if (std::optional<int64_t> instead = underLock(offset)) return *instead;
  }
  // Record offsets are kept as signed 32-bit values.
  if (offset > std::numeric_limits<int32_t>::max() - kScoreRecordSize) return -1;
  if (!platform::WriteAt(file, offset, bytes, sizeof bytes)) return -1;
  return offset;
}

bool WriteScoreFileStart(platform::HFILE file, int32_t jackpot, const ScoreRecord& first) {
  uint8_t bytes[kScoreHeaderSize + kScoreRecordSize];
  EncodeSigned32(bytes, jackpot);
  EncodeScoreRecord(first, bytes + kScoreHeaderSize);
  ScoreFileLock lock(file, kScoreAppendLockOffset, 0);
  if (!lock.usable()) return false;
  const int64_t size = platform::FileSize(file);
  if (size < 0) return false;
  // True here means that the file has a header, not that `first` was written.
  if (size >= kScoreHeaderSize) return true;  // started by another writer meanwhile
  return platform::WriteAt(file, 0, bytes, sizeof bytes);
}

bool WriteScoreCredits(platform::HFILE file, int64_t recordOffset, int32_t credits) {
  uint8_t bytes[4];
  EncodeSigned32(bytes, credits);
  // For a record at 53 this writes bytes 57 to 60 and leaves id and name alone.
  return platform::WriteAt(file, recordOffset + kScoreCreditsOffset, bytes, sizeof bytes);
}

bool ReadScoreHeader(platform::HFILE file, int32_t* jackpot) {
  uint8_t bytes[kScoreHeaderSize];
  // A file shorter than the header fails here as well, and *jackpot keeps its value.
  if (platform::ReadAt(file, 0, bytes, sizeof bytes) != kScoreHeaderSize) return false;
  *jackpot = DecodeSigned32(bytes);
  return true;
}

bool WriteScoreHeader(platform::HFILE file, int32_t jackpot) {
  uint8_t bytes[kScoreHeaderSize];
  EncodeSigned32(bytes, jackpot);
  return platform::WriteAt(file, 0, bytes, sizeof bytes);
}

}  // namespace slothost

namespace slothost {

std::string WinnerFilePath(std::string_view scorePath) {
  std::string path(scorePath);
  const size_t dot = path.rfind('.');
  const size_t separator = path.find_last_of("\\/");
  // A dot counts only behind the last separator: rooms.d/score.dat loses .dat, while rooms.d/score
  // keeps its full text because its dot belongs to the directory.
  if (dot != std::string::npos && (separator == std::string::npos || dot > separator)) {
    path.resize(dot);
  }
  return path.append(kWinnerFileExtension);
}

bool WriteWinnerName(std::string_view scorePath, std::string_view name) {
  const std::string path = WinnerFilePath(scorePath);
  platform::OFSTRUCT of{};
  // OF_CREATE empties an existing file, so a shorter name leaves no end of a longer one behind.
  const platform::HFILE file =
      platform::OpenFile(path.c_str(), &of, platform::OF_CREATE | platform::OF_WRITE);
  if (file == platform::HFILE_ERROR) return false;
  const bool written = platform::WriteAt(file, 0, name.data(), name.size());
  platform::_lclose(file);
  return written;
}

std::optional<std::string> ReadWinnerName(std::string_view scorePath) {
  const std::string path = WinnerFilePath(scorePath);
  std::string name(kWinnerFileLimit, '\0');
  const platform::HFILE file = platform::_lopen(path.c_str(), platform::OF_READ);
  if (file == platform::HFILE_ERROR) return std::nullopt;
  const int64_t got = platform::ReadAt(file, 0, name.data(), name.size());
  platform::_lclose(file);
  if (got < 0) return std::nullopt;
  // Cuts the buffer to the bytes read. An empty file gives an empty name, while nullopt means that
  // opening or reading failed.
  name.resize(static_cast<size_t>(got));
  return name;
}

}  // namespace slothost
