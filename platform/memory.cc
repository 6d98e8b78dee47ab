#include <sys/mman.h>

#include <cstdint>

#include "platform/platform.h"

namespace slothost::platform {

void AdviseLargePages(void* start, size_t bytes) {
#ifdef MADV_HUGEPAGE
  // Only the whole large pages inside the range can be given; the advice is a hint, and a
  // system without large pages refuses it harmlessly.
  constexpr uintptr_t kLargePage = uintptr_t{2} << 20;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(start) + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(start) + bytes) & ~(kLargePage - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)start;
  (void)bytes;
#endif
}

}  // namespace slothost::platform
