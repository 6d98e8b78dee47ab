/*
 * Checks ParseProxyHeader against a table of byte strings, each with the state it must give and,
 * for a whole header, its length and source. Version 2 cases are assembled by V2 from a command, a
 * family and an address block; malformed ones change a single part of a good header where they
 * can. Each whole header is also parsed again at every shorter length, as a server would see it
 * arriving in pieces.
 */
#include "room/http/proxy_header.h"

#include <string>

#include <gtest/gtest.h>

namespace slothost::room {
namespace {

using State = ProxyHeader::State;

// The explicit 12 matters: the literal holds a NUL, and without a count the string would end after
// four bytes.
const std::string kSignature("\r\n\r\n\0\r\nQUIT\n", 12);

// A version 2 header: command byte, family byte and the address block.
std::string V2(uint8_t command, uint8_t family, const std::string& block) {
  // The length field is taken from the block, high byte first: 216 bytes give 0x00 0xD8. A header
  // that promises more than it holds is made by cutting the result with substr.
  std::string h = kSignature;
  h += static_cast<char>(command);
  h += static_cast<char>(family);
  h += static_cast<char>(block.size() >> 8);
  h += static_cast<char>(block.size() & 0xff);
  return h + block;
}

ProxyHeader Parse(const std::string& bytes) {
  return ParseProxyHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(ProxyHeaderTest, ReadsBothVersions) {
  const std::string v4Block("\xc0\x00\x02\x01\xc6\x33\x64\x01\xdc\x04\x01\xbb", 12);
  // 4 + 11 + 1 bytes of source (2001:db8::5), 16 zero bytes of destination and 4 of ports make 36,
  // so the whole header has 52.
  const std::string v6Block =
      std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + "\x05" + std::string(16, '\0') +
      std::string("\x01\xbb\x01\xbb", 4);
  // One type byte, a length of 4 in two bytes and four bytes of value: 16 + 12 + 7 gives the 35
  // expected below.
  const std::string tlv("\x03\x00\x04\x01\x02\x03\x04", 7);  // an extension after the addresses
  // `length` leaves out what follows the header, such as "GET /". The two blocks of 'x' sit on
  // either side of the limit: 1025 bytes are refused, 1024 are taken, and as 'x' is 120 the source
  // reads 120.120.120.120.
  const struct {
    std::string bytes;
    State state;
    size_t length;
    const char* source;  // nullptr: none
  } cases[] = {
      {"PROXY TCP4 192.0.2.1 198.51.100.1 56324 443\r\nGET /", State::kDone, 45, "192.0.2.1"},
      {"PROXY TCP6 2001:db8::5 2001:db8::1 1 65535\r\n", State::kDone, 44, "2001:db8::5"},
      {"PROXY UNKNOWN\r\n", State::kDone, 15, nullptr},
      {"PROXY UNKNOWN ffff::1 ffff::2 1 2\r\n", State::kDone, 35, nullptr},
      {"PROXY TCP4 192.0.2.1 198.51.100.1 56324", State::kIncomplete, 0, nullptr},
      {"PROX", State::kIncomplete, 0, nullptr},
      {"", State::kIncomplete, 0, nullptr},
      {"PROXY TCP4 2001:db8::5 198.51.100.1 1 2\r\n", State::kBad, 0, nullptr},
      {"PROXY TCP6 192.0.2.1 198.51.100.1 1 2\r\n", State::kBad, 0, nullptr},
      {"PROXY TCP4 192.0.2.1 198.51.100.1 1 65536\r\n", State::kBad, 0, nullptr},
      {"PROXY TCP4 192.0.2.1 198.51.100.1 01 2\r\n", State::kBad, 0, nullptr},
      {"PROXY TCP4 192.0.2.1  198.51.100.1 1 2\r\n", State::kBad, 0, nullptr},
      {"PROXY TCP4 192.0.2.1 198.51.100.1 1 2\n", State::kBad, 0, nullptr},
      {"PROXY UDP4 192.0.2.1 198.51.100.1 1 2\r\n", State::kBad, 0, nullptr},
      {"PROXY TCP4 host 198.51.100.1 1 2\r\n", State::kBad, 0, nullptr},
      {"PROXY " + std::string(101, '1'), State::kBad, 0, nullptr},  // no end within 107
      {"GET / HTTP/1.1\r\n", State::kBad, 0, nullptr},
      {"\x16\x03\x01", State::kBad, 0, nullptr},  // a TLS hello
      {V2(0x21, 0x11, v4Block) + "GET", State::kDone, 28, "192.0.2.1"},
      {V2(0x21, 0x21, v6Block), State::kDone, 52, "2001:db8::5"},
      {V2(0x21, 0x11, v4Block + tlv), State::kDone, 35, "192.0.2.1"},
      {V2(0x20, 0x00, ""), State::kDone, 16, nullptr},            // LOCAL
      {V2(0x20, 0x11, v4Block), State::kDone, 28, nullptr},       // LOCAL ignores addresses
      {V2(0x21, 0x31, std::string(216, 'u')), State::kDone, 232, nullptr},  // Unix
      {V2(0x21, 0x11, v4Block).substr(0, 20), State::kIncomplete, 0, nullptr},
      {kSignature.substr(0, 7), State::kIncomplete, 0, nullptr},
      {V2(0x21, 0x11, v4Block.substr(0, 11)), State::kBad, 0, nullptr},  // short block
      {V2(0x21, 0x21, v4Block), State::kBad, 0, nullptr},
      {V2(0x11, 0x11, v4Block), State::kBad, 0, nullptr},  // version 1 in the binary form
      {V2(0x22, 0x11, v4Block), State::kBad, 0, nullptr},  // command 2
      {V2(0x21, 0x41, v4Block), State::kBad, 0, nullptr},  // family 4
      {V2(0x21, 0x11, std::string(kMaxProxyHeader - 15, 'x')), State::kBad, 0, nullptr},
      {V2(0x21, 0x11, std::string(kMaxProxyHeader - 16, 'x')), State::kDone, kMaxProxyHeader,
       "120.120.120.120"},
      {std::string("\r\n\r\n\0\r\nQUIX\n", 12), State::kBad, 0, nullptr},
  };
  for (const auto& c : cases) {
    const ProxyHeader h = Parse(c.bytes);
    // The start of the input names the failing case in the messages.
    const std::string what = c.bytes.substr(0, 40);
    EXPECT_EQ(h.state, c.state) << what;
    // Length and source mean something only for a whole header.
    if (c.state != State::kDone) continue;
    EXPECT_EQ(h.length, c.length) << what;
    if (c.source == nullptr) {
      EXPECT_FALSE(h.source) << what;
    } else {
      // ASSERT rather than EXPECT, because the next line dereferences the optional.
      ASSERT_TRUE(h.source) << what;
      EXPECT_EQ(h.source->to_string(), c.source) << what;
    }
    // Every shorter part of a whole header waits for more.
    for (size_t n = 0; n < h.length; ++n) {
      EXPECT_EQ(Parse(c.bytes.substr(0, n)).state, State::kIncomplete) << what << " at " << n;
    }
  }
}

}  // namespace
}  // namespace slothost::room
