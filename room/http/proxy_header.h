// The PROXY protocol header (versions 1 and 2) a proxy sends before the client's bytes, naming
// the client's address: "PROXY TCP4 192.0.2.1 198.51.100.1 56324 443\r\n", or the binary
// form with its twelve-byte signature.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include <boost/asio/ip/address.hpp>

namespace slothost::room {

// The longest header taken: version 1's 107 bytes, or version 2's 16 and up to this many
// more (its addresses and the proxy's extensions).
inline constexpr size_t kMaxProxyHeader = 16 + 1024;

struct ProxyHeader {
  enum class State {
    kIncomplete,  // more bytes are needed (never beyond kMaxProxyHeader)
    kBad,         // not a PROXY header, or a malformed one
    kDone,
  };
  State state = State::kIncomplete;
  size_t length = 0;  // kDone: the header's bytes, after which the client's begin
  // kDone: the client's address; none for a connection of the proxy's own (version 2's
  // LOCAL, version 1's UNKNOWN) or of a family other than TCP over IPv4 or IPv6.
  std::optional<boost::asio::ip::address> source;
};

// Reads the header at the start of the `size` bytes received so far.
ProxyHeader ParseProxyHeader(const uint8_t* data, size_t size);

}  // namespace slothost::room
