/*
 * Decides whether the bytes received so far hold a whole PROXY header, and which client it names.
 * ParseProxyHeader picks the binary or the text parser by the opening bytes and refuses at once
 * what fits neither. No state is kept between calls: on kIncomplete the caller reads more and
 * passes everything again from the first byte. On kDone it drops `length` bytes, and what follows
 * belongs to the client.
 */
#include "room/http/proxy_header.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace slothost::room {
namespace {

namespace net = boost::asio;
using State = ProxyHeader::State;

constexpr uint8_t kSignature[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D,
                                    0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
constexpr std::string_view kV1Prefix = "PROXY ";
// Includes the closing CR LF.
constexpr size_t kMaxV1 = 107;

ProxyHeader Bad() { return {State::kBad, 0, std::nullopt}; }

// Whether the bytes so far may still begin `prefix`.
bool MayBegin(const uint8_t* data, size_t size, const uint8_t* prefix, size_t length) {
  // Only the shorter length is compared: "PROX" matches "PROXY " on its four bytes, and the caller
  // then waits for the rest.
  return std::memcmp(data, prefix, std::min(size, length)) == 0;
}

// Splits at every single space and keeps empty words, so a doubled space adds a word and ParseV1
// refuses the line for its count.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t start = 0;
  for (size_t i = 0; i <= line.size(); ++i) {
    if (i == line.size() || line[i] == ' ') {
      words.push_back(line.substr(start, i - start));
      start = i + 1;
    }
  }
  return words;
}

// Takes plain decimal from 0 to 65535 with nothing around it: "0" and "443" pass, while "", "01",
// "+1" and "65536" fail.
bool Port(std::string_view text) {
  unsigned port = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  return !text.empty() && text.size() <= 5 && ec == std::errc() &&
         p == text.data() + text.size() && port <= 65535 && (text.size() == 1 || text[0] != '0');
}

ProxyHeader ParseV1(const uint8_t* data, size_t size) {
  // The search stops at 107 bytes, so a line end further on, perhaps in the client's request,
  // cannot complete an overlong header.
  const std::string_view text(reinterpret_cast<const char*>(data), std::min(size, kMaxV1));
  const size_t end = text.find("\r\n");
  if (end == std::string_view::npos) {
    // A line feed without its CR can never become a valid end, so it fails now; a CR as the last
    // byte so far still waits.
    if (size >= kMaxV1 || text.find('\n') != std::string_view::npos) return Bad();
    return {State::kIncomplete, 0, std::nullopt};
  }
  const auto words = Words(text.substr(0, end));
  ProxyHeader header{State::kDone, end + 2, std::nullopt};
  if (words.size() >= 2 && words[1] == "UNKNOWN") return header;  // the rest is ignored
  if (words.size() != 6 || (words[1] != "TCP4" && words[1] != "TCP6")) return Bad();
  boost::system::error_code ec;
  const auto source = net::ip::make_address(std::string(words[2]), ec);
  boost::system::error_code ec2;
  const auto destination = net::ip::make_address(std::string(words[3]), ec2);
  const bool v4 = words[1] == "TCP4";
  // Both addresses must be of the family the line states. The destination and the ports are
  // checked but not kept.
  if (ec || ec2 || source.is_v4() != v4 || destination.is_v4() != v4 || !Port(words[4]) ||
      !Port(words[5])) {
    return Bad();
  }
  header.source = source;
  return header;
}

ProxyHeader ParseV2(const uint8_t* data, size_t size) {
  // Sixteen fixed bytes: the signature's twelve, version and command, family, and two of length.
  if (size < 16) return {State::kIncomplete, 0, std::nullopt};
  const uint8_t versionCommand = data[12];
  if ((versionCommand >> 4) != 2) return Bad();
  const uint8_t command = versionCommand & 0x0F;
  if (command > 1) return Bad();
  const uint8_t family = data[13];
  // High byte first: 0x01 0x02 gives 258.
  const size_t length = (size_t{data[14]} << 8) | data[15];
  // Tested before waiting for the block, so kIncomplete never asks for more than kMaxProxyHeader
  // bytes. A length of 1024 is the largest taken.
  if (16 + length > kMaxProxyHeader) return Bad();
  if (size < 16 + length) return {State::kIncomplete, 0, std::nullopt};
  ProxyHeader header{State::kDone, 16 + length, std::nullopt};
  if (command == 0) return header;  // LOCAL: the proxy's own connection
  const uint8_t* addresses = data + 16;
  switch (family) {
    case 0x11:  // TCP over IPv4: source, destination, their ports
      // 4 + 4 address bytes and 2 + 2 of ports; a longer block carries extensions, which `length`
      // skips.
      if (length < 12) return Bad();
      {
        net::ip::address_v4::bytes_type bytes;
        std::copy(addresses, addresses + 4, bytes.begin());
        header.source = net::ip::address_v4(bytes);
      }
      return header;
    case 0x21:  // TCP over IPv6
      // 16 + 16 address bytes and 2 + 2 of ports.
      if (length < 36) return Bad();
      {
        net::ip::address_v6::bytes_type bytes;
        std::copy(addresses, addresses + 16, bytes.begin());
        header.source = net::ip::address_v6(bytes);
      }
      return header;
    case 0x00:  // UNSPEC
    case 0x12:  // UDP over IPv4
    case 0x22:  // UDP over IPv6
    case 0x31:  // Unix stream
    case 0x32:  // Unix datagram
      // Well-formed, but without a TCP client address to report.
      return header;
    default:
      return Bad();
  }
}

}  // namespace

ProxyHeader ParseProxyHeader(const uint8_t* data, size_t size) {
  // Zero bytes would match either prefix; returning here also keeps a null `data` away from
  // memcmp.
  if (size == 0) return {State::kIncomplete, 0, std::nullopt};
  if (MayBegin(data, size, kSignature, sizeof kSignature)) {
    if (size < sizeof kSignature) return {State::kIncomplete, 0, std::nullopt};
    return ParseV2(data, size);
  }
  if (MayBegin(data, size, reinterpret_cast<const uint8_t*>(kV1Prefix.data()), kV1Prefix.size())) {
    if (size < kV1Prefix.size()) return {State::kIncomplete, 0, std::nullopt};
    return ParseV1(data, size);
  }
  return Bad();
}

}  // namespace slothost::room
