#include "scorestore/score_file.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "util/coding.h"

namespace slothost {

namespace {

// Holds the append lock for the lifetime of the object.
class AppendLock {
 public:
  explicit AppendLock(platform::HFILE file)
      : file_(file), held_(platform::LockRange(file, kScoreAppendLockOffset, 0)) {}
  AppendLock(const AppendLock&) = delete;
  AppendLock& operator=(const AppendLock&) = delete;
  ~AppendLock() {
    if (held_) platform::UnlockRange(file_, kScoreAppendLockOffset, 0);
  }
  bool held() const { return held_; }

 private:
  platform::HFILE file_;
  bool held_;
};

}  // namespace

std::string_view ScoreRecord::NameText() const {
  const void* end = std::memchr(name, 0, kScoreNameSize - 1);
  size_t length =
      end ? static_cast<size_t>(static_cast<const char*>(end) - name) : kScoreNameSize - 1;
  return std::string_view(name, length);
}

ScoreRecord MakeScoreRecord(int32_t id, int32_t credits, const char* name41) {
  ScoreRecord record;
  record.id = id;
  record.credits = credits;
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
    if (count > 0) visit(offset, block.get(), count);
    // A short read means that the file was cut shorter meanwhile: its end is the end.
    if (static_cast<size_t>(got) < want) break;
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
  uint8_t bytes[kScoreRecordSize];
  EncodeScoreRecord(record, bytes);

  AppendLock lock(file);
  if (!lock.held()) return -1;
  int64_t size = platform::FileSize(file);
  if (size < 0) return -1;
  int64_t offset = ScoreRecordOffset(WholeScoreRecords(size));
  // Record offsets are kept as signed 32-bit values.
  if (offset > std::numeric_limits<int32_t>::max() - kScoreRecordSize) return -1;
  if (!platform::WriteAt(file, offset, bytes, sizeof bytes)) return -1;
  return offset;
}

bool WriteScoreFileStart(platform::HFILE file, int32_t jackpot, const ScoreRecord& first) {
  uint8_t bytes[kScoreHeaderSize + kScoreRecordSize];
  EncodeSigned32(bytes, jackpot);
  EncodeScoreRecord(first, bytes + kScoreHeaderSize);
  AppendLock lock(file);
  if (!lock.held()) return false;
  const int64_t size = platform::FileSize(file);
  if (size < 0) return false;
  if (size >= kScoreHeaderSize) return true;  // started by another writer meanwhile
  return platform::WriteAt(file, 0, bytes, sizeof bytes);
}

bool WriteScoreCredits(platform::HFILE file, int64_t recordOffset, int32_t credits) {
  uint8_t bytes[4];
  EncodeSigned32(bytes, credits);
  return platform::WriteAt(file, recordOffset + kScoreCreditsOffset, bytes, sizeof bytes);
}

bool ReadScoreHeader(platform::HFILE file, int32_t* jackpot) {
  uint8_t bytes[kScoreHeaderSize];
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
