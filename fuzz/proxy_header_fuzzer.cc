// The PROXY protocol header reader on arbitrary bytes, as a connection delivers them: the
// answer for the whole input agrees with the answer for each of its beginnings (a header
// found is found, at the same length, in every longer input; a shorter part of it waits for
// more), and a found header never reaches beyond the bytes given or the header's limit.
#include <cstdint>
#include <vector>

#include "fuzz/check.h"
#include "room/http/proxy_header.h"

using slothost::room::kMaxProxyHeader;
using slothost::room::ParseProxyHeader;
using slothost::room::ProxyHeader;
using State = ProxyHeader::State;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input's size, so that ASan sees any read beyond it.
  const std::vector<uint8_t> bytes(data, data + size);
  const ProxyHeader whole = ParseProxyHeader(bytes.data(), bytes.size());
  if (whole.state == State::kIncomplete) FUZZ_CHECK(size < kMaxProxyHeader);
  if (whole.state == State::kDone) {
    FUZZ_CHECK(whole.length > 0 && whole.length <= size && whole.length <= kMaxProxyHeader);
    const ProxyHeader exact = ParseProxyHeader(bytes.data(), whole.length);
    FUZZ_CHECK(exact.state == State::kDone && exact.length == whole.length);
    FUZZ_CHECK(exact.source == whole.source);
  }
  for (size_t n = 0; n < size && n < 200; ++n) {
    const std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<long>(n));
    const ProxyHeader p = ParseProxyHeader(part.data(), part.size());
    if (whole.state == State::kDone && n < whole.length) FUZZ_CHECK(p.state == State::kIncomplete);
    // A beginning already refused stays refused, one already whole stays whole.
    if (p.state == State::kBad) FUZZ_CHECK(whole.state == State::kBad);
    if (p.state == State::kDone) FUZZ_CHECK(whole.state == State::kDone && whole.length == p.length);
  }
  return 0;
}
