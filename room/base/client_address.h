// Who a request really comes from when it passes through proxies: the trusted proxies
// (TRUSTEDPROXIES, addresses and CIDR ranges) and the client address they forward in
// Forwarded (RFC 7239) or X-Forwarded-For, with the scheme of X-Forwarded-Proto or the
// Forwarded proto= parameter.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace slothost::room {

// A set of addresses and CIDR ranges ("10.0.0.0/8", "::1", "2001:db8::/32"). An IPv4
// address mapped into IPv6 (::ffff:a.b.c.d) matches as its IPv4 address.
class AddressRanges {
 public:
  // Parses blank- or comma-separated entries; false with the bad entry in `error`.
  static bool Parse(std::string_view text, AddressRanges* ranges, std::string* error);

  bool Contains(const boost::asio::ip::address& address) const;
  bool empty() const { return ranges_.empty(); }

 private:
  struct Range {
    boost::asio::ip::address base;  // with the bits beyond `prefix` cleared
    unsigned prefix = 0;
  };
  std::vector<Range> ranges_;
};

// An address as a hop of a forwarding header writes it: "192.0.2.1", "192.0.2.1:4711",
// "[2001:db8::1]", "[2001:db8::1]:4711", "2001:db8::1", quoted or not. nullopt for anything
// else ("unknown", an obfuscated "_name", a host name).
std::optional<boost::asio::ip::address> HopAddress(std::string_view text);

// What the forwarding headers of one request say, for a connection from a trusted peer.
struct Forwarding {
  // The client: the rightmost hop that is not a trusted proxy; when every hop is trusted,
  // the leftmost. A hop that is no address ends the walk at the hop to its right (the
  // proxy that wrote it). nullopt when the headers name no hop.
  std::optional<boost::asio::ip::address> client;
  bool https = false;  // the nearest proxy says the client came over https
};

// `forwarded` and `xForwardedFor`/`xForwardedProto` are the headers' values, each of its
// instances joined by commas (empty when absent). Forwarded wins when both are there.
Forwarding ReadForwarding(const AddressRanges& trusted, std::string_view forwarded,
                          std::string_view xForwardedFor, std::string_view xForwardedProto);

}  // namespace slothost::room
