/*
 * Works out a client's address and scheme from the headers that proxies add. ReadForwarding splits
 * the header into hops, nearest last, turns them into addresses with HopAddress and walks from the
 * right while AddressRanges::Contains accepts the hop. Mapped IPv6 addresses become IPv4 both when
 * ranges are parsed and when addresses are matched, so either spelling meets the same range. The
 * splitting helpers return views into the header text, which has to outlive them.
 */
#include "room/base/client_address.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace slothost::room {
namespace {

namespace net = boost::asio;
using net::ip::address;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Uses asio's error_code overload, so bad text gives nullopt instead of an exception. The length
// is limited before the text is copied.
std::optional<address> Numeric(std::string_view text) {
  if (text.empty() || text.size() > 64) return std::nullopt;
  boost::system::error_code ec;
  const address a = net::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return a;
}

// An IPv4 address mapped into IPv6 as its IPv4 address.
address Unmapped(const address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    return net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6());
  }
  return a;
}

std::array<unsigned char, 16> Bytes(const address& a) {
  std::array<unsigned char, 16> bytes{};
  if (a.is_v4()) {
    const auto v4 = a.to_v4().to_bytes();
    std::copy(v4.begin(), v4.end(), bytes.begin());
  } else {
    bytes = a.to_v6().to_bytes();
  }
  return bytes;
}

bool SamePrefix(const address& a, const address& b, unsigned prefix) {
  const auto x = Bytes(a), y = Bytes(b);
  unsigned i = 0;
  for (; prefix >= 8; prefix -= 8, ++i) {
    if (x[i] != y[i]) return false;
  }
  // After a /128 i is 16, one past the end, so this return has to come before x[i] is read.
  if (prefix == 0) return true;
  // The mask keeps the high bits of the byte in which the prefix ends. For /23 two whole bytes are
  // compared first, 7 bits remain and the mask is 0xfe: 4 and 5 both give 4, while 6 gives 6.
  const unsigned char mask = static_cast<unsigned char>(0xff << (8 - prefix));
  return (x[i] & mask) == (y[i] & mask);
}

// The elements of a comma-separated list, blank ones dropped, in order.
std::vector<std::string_view> Items(std::string_view list) {
  std::vector<std::string_view> items;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view item = Trim(list.substr(0, comma));
    if (!item.empty()) items.push_back(item);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return items;
}

// The value of parameter `name` in one Forwarded element ("for=...;proto=..."), quotes
// kept; nullopt when the element has none.
std::optional<std::string_view> Parameter(std::string_view element, std::string_view name) {
  while (!element.empty()) {
    size_t end = 0;
    bool quoted = false;
    // A semicolon inside quotes belongs to the value; one outside them ends the pair.
    while (end < element.size() && (quoted || element[end] != ';')) {
      if (element[end] == '"') quoted = !quoted;
      ++end;
    }
    const std::string_view pair = Trim(element.substr(0, end));
    const size_t eq = pair.find('=');
    if (eq != std::string_view::npos && EqualsNoCase(Trim(pair.substr(0, eq)), name)) {
      return Trim(pair.substr(eq + 1));
    }
    if (end >= element.size()) break;
    element.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// The elements of a Forwarded value: commas inside quotes do not split.
std::vector<std::string_view> ForwardedElements(std::string_view value) {
  std::vector<std::string_view> elements;
  size_t start = 0;
  bool quoted = false;
  for (size_t i = 0; i <= value.size(); ++i) {
    if (i < value.size() && value[i] == '"') quoted = !quoted;
    // The pass at i == size closes the last element, which has no comma after it.
    if (i == value.size() || (value[i] == ',' && !quoted)) {
      const std::string_view e = Trim(value.substr(start, i - start));
      if (!e.empty()) elements.push_back(e);
      start = i + 1;
    }
  }
  return elements;
}

std::string_view Unquoted(std::string_view s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

}  // namespace

bool AddressRanges::Parse(std::string_view text, AddressRanges* ranges, std::string* error) {
  // Old entries are dropped first; on failure the entries read before the bad one remain.
  ranges->ranges_.clear();
  std::string spaced(text);
  std::replace(spaced.begin(), spaced.end(), ',', ' ');
  std::string_view rest = spaced;
  while (!rest.empty()) {
    const size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const size_t end = std::min(rest.find_first_of(" \t"), rest.size());
    const std::string_view entry = rest.substr(0, end);
    rest.remove_prefix(end);
    const size_t slash = entry.find('/');
    const auto base = Numeric(entry.substr(0, slash));
    if (!base) {
      *error = std::string(entry);
      return false;
    }
    Range range{Unmapped(*base), 0};
    // The prefix is checked against the length of the address as written, since a mapped base may
    // say up to /128.
    const unsigned bits = base->is_v4() ? 32 : 128;
    const unsigned own = range.base.is_v4() ? 32 : 128;
    range.prefix = own;
    if (slash != std::string_view::npos) {
      const std::string_view digits = entry.substr(slash + 1);
      unsigned prefix = 0;
      // from_chars takes no minus sign, reports overflow in ec and stops at the first character
      // that is no digit, so p must reach the end: "8x" and "8/8" are refused.
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
      if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size() ||
          prefix > bits) {
        *error = std::string(entry);
        return false;
      }
      // A mapped base keeps its range over the IPv4 bits.
      if (base->is_v6() && range.base.is_v4()) prefix = prefix >= 96 ? prefix - 96 : 0;
      range.prefix = prefix;
    }
    ranges->ranges_.push_back(range);
  }
  return true;
}

bool AddressRanges::Contains(const address& raw) const {
  const address a = Unmapped(raw);
  return std::any_of(ranges_.begin(), ranges_.end(), [&](const Range& r) {
    return r.base.is_v4() == a.is_v4() && SamePrefix(r.base, a, r.prefix);
  });
}

std::optional<address> HopAddress(std::string_view text) {
  text = Unquoted(Trim(text));
  if (text.empty()) return std::nullopt;
  if (text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view after = text.substr(close + 1);
    if (!after.empty() && after.front() != ':') return std::nullopt;
    const auto a = Numeric(text.substr(1, close - 1));
    if (!a || !a->is_v6()) return std::nullopt;
    return Unmapped(*a);
  }
  // One colon: IPv4 with a port; more: a bare IPv6 address.
  const size_t colon = text.find(':');
  if (colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
    const auto a = Numeric(text.substr(0, colon));
    if (!a || !a->is_v4()) return std::nullopt;
    return a;
  }
  const auto a = Numeric(text);
  if (!a) return std::nullopt;
  return Unmapped(*a);
}

Forwarding ReadForwarding(const AddressRanges& trusted, std::string_view forwarded,
                          std::string_view xForwardedFor, std::string_view xForwardedProto) {
  Forwarding result;
  // The hops as the headers list them, the client first, the nearest proxy last.
  std::vector<std::string_view> hops;
  // A Forwarded value that is not blank decides alone, even if it has no for= at all.
  if (!Trim(forwarded).empty()) {
    const auto elements = ForwardedElements(forwarded);
    // An element without for= still becomes a hop, an empty one that ends the walk. Dropping it
    // would let the walk go on to hops further left that this proxy did not vouch for.
    for (const std::string_view e : elements) hops.push_back(Parameter(e, "for").value_or(""));
    if (!elements.empty()) {
      const auto proto = Parameter(elements.back(), "proto");
      result.https = proto && EqualsNoCase(Unquoted(*proto), "https");
    }
  } else {
    hops = Items(xForwardedFor);
    const auto protos = Items(xForwardedProto);
    result.https = !protos.empty() && EqualsNoCase(protos.back(), "https");
  }
  for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
    const auto a = HopAddress(*hop);
    if (!a) break;
    result.client = a;
    if (!trusted.Contains(*a)) break;
  }
  return result;
}

}  // namespace slothost::room
