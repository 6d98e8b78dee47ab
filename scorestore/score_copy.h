// Operators' work on a score file while rooms use it: a copy taken under the append lock
// and a credits change by hand. Both take the same append lock as every append
// (FORMAT.md), so no append is half-seen and no two changes by hand interleave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/platform.h"

namespace slothost {

// Copies the header and every whole record of `file` to `write`, in order, in blocks of
// about 1 MiB, while holding the append lock (ScoreFileLock): the copy holds every
// record appended before the lock was granted and no piece of one appended later. A torn tail is left out (the
// copy ends at 4 + 49·n). `file` must be open for writing (the lock needs it). False when
// the lock, the length or a read failed (platform::LastError() tells why), or when `write`
// returned false.
bool CopyScoreFile(platform::HFILE file,
                   const std::function<bool(const uint8_t* bytes, size_t count)>& write);

// Changes the credits of player `id` by `amount` by hand, in the first record of `id` in
// file order, under the append lock. The new balance is bounded to 0 .. 2^31 − 1.
enum class CreditResult { kChanged, kNoRecord, kFailed };
struct CreditChange {
  int32_t before = 0;
  int32_t after = 0;
  int64_t recordOffset = -1;
};
CreditResult CreditScoreRecord(platform::HFILE file, int32_t id, int64_t amount,
                               CreditChange* change);

// `credits` + `amount`, bounded to 0 .. 2^31 − 1.
int32_t BoundedCredits(int64_t credits, int64_t amount);

}  // namespace slothost
