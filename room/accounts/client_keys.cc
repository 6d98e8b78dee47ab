/*
 * Reduces a name or address to one canonical text, then hashes that text to 64 bits, so spellings
 * that count as the same client meet in one table entry. The hash secret lives only in this
 * process, so a key means nothing to another run.
 */
#include "room/accounts/client_keys.h"

#include <sodium.h>

#include <array>
#include <stdexcept>

#include <boost/asio/ip/address.hpp>

#include "room/base/windows1252.h"

namespace slothost::room {
namespace {

uint64_t KeyOf(std::string_view text) {
  static const std::array<unsigned char, crypto_shorthash_KEYBYTES> secret = [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
    std::array<unsigned char, crypto_shorthash_KEYBYTES> k{};
    randombytes_buf(k.data(), k.size());
    return k;
  }();
  unsigned char out[crypto_shorthash_BYTES];
  crypto_shorthash(out, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                   secret.data());
  uint64_t key = 0;
  // The first hash byte ends up highest: 01 02 ... gives 0x0102....
  for (unsigned char b : out) key = key << 8 | b;
  return key;
}

}  // namespace

uint64_t NameTableKey(std::string_view name) { return KeyOf(NameKey(name)); }

std::string AddressGroup(std::string_view address) {
  boost::system::error_code ec;
  const auto parsed = boost::asio::ip::make_address(address, ec);
  if (ec) return std::string(address);
  if (parsed.is_v4()) return parsed.to_string();
  auto bytes = parsed.to_v6().to_bytes();
  if (parsed.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, parsed.to_v6()).to_string();
  }
  for (size_t i = 8; i < bytes.size(); ++i) bytes[i] = 0;
  return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

uint64_t AddressTableKey(std::string_view address) { return KeyOf(AddressGroup(address)); }

}  // namespace slothost::room
