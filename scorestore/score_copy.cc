#include "scorestore/score_copy.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "scorestore/score_file.h"

namespace slothost {

int32_t BoundedCredits(int64_t credits, int64_t amount) {
  // Both operands are far from int64's limits: credits are 32-bit, and amounts come in as
  // 64-bit values that the callers have parsed, so clamp them first.
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  amount = std::clamp<int64_t>(amount, -(int64_t{1} << 40), int64_t{1} << 40);
  return static_cast<int32_t>(std::clamp<int64_t>(credits + amount, 0, kMax));
}

bool CopyScoreFile(platform::HFILE file, const std::function<bool(const uint8_t*, size_t)>& write) {
  const ScoreFileLock lock(file, kScoreAppendLockOffset, 0);
  if (!lock.usable()) return false;
  const int64_t size = platform::FileSize(file);
  if (size < 0) return false;
  const int64_t end = size < kScoreHeaderSize ? size : ScoreRecordOffset(WholeScoreRecords(size));
  const size_t blockBytes = kScoreReadBlockRecords * kScoreRecordSize;
  std::unique_ptr<uint8_t[]> block(new uint8_t[blockBytes]);
  int64_t offset = 0;
  while (offset < end) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(end - offset, blockBytes));
    const int64_t got = platform::ReadAt(file, offset, block.get(), want);
    if (got < 0) return false;
    if (got > 0 && !write(block.get(), static_cast<size_t>(got))) return false;
    // A file cut shorter meanwhile (only a replaced file can be): its end is the end.
    if (static_cast<size_t>(got) < want) break;
    offset += got;
  }
  return true;
}

CreditResult CreditScoreRecord(platform::HFILE file, int32_t id, int64_t amount,
                               CreditChange* change) {
  const ScoreFileLock lock(file, kScoreAppendLockOffset, 0);
  if (!lock.usable()) return CreditResult::kFailed;
  int64_t found = -1;
  int32_t credits = 0;
  const bool read = ForEachRecord(file, [&](int64_t offset, const ScoreRecord& record) {
    if (found < 0 && record.id == id) {
      found = offset;
      credits = record.credits;
    }
  });
  if (!read) return CreditResult::kFailed;
  if (found < 0) return CreditResult::kNoRecord;
  const int32_t after = BoundedCredits(credits, amount);
  if (!WriteScoreCredits(file, found, after)) return CreditResult::kFailed;
  *change = CreditChange{credits, after, found};
  return CreditResult::kChanged;
}

}  // namespace slothost
