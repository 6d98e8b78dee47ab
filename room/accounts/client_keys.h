// Fixed-size keys for the room's tables of what clients send: a name or an address of any
// length becomes 8 bytes, so that an entry's size never depends on the client. The keys
// are SipHash-2-4 under a key drawn at random once per process, so a client cannot choose
// two names (or addresses) that share a key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace slothost::room {

// The key of an account name, without regard to case (the names NameKey makes one).
uint64_t NameTableKey(std::string_view name);

// What one client's address counts as: an IPv4 address (also written as IPv4-mapped IPv6)
// whole, an IPv6 address by its /64 prefix, which a single host is commonly given in full.
// Text that is not an address is kept as it is.
std::string AddressGroup(std::string_view address);

// The key of AddressGroup(address).
uint64_t AddressTableKey(std::string_view address);

}  // namespace slothost::room
