/*
 * Reads and checks parts of an HTTP request and builds simple responses. The query and cookie
 * readers compare text as it stands, without percent-decoding. HostShaped is the shared gate for a
 * Host value: ContentSecurityPolicy puts the host into a header, and HostAllowed compares it with
 * known names, only after it has passed. JSON answers go through JsonResponse and Dump and so
 * share their headers and encoding.
 */
#include "room/base/http_common.h"

#include <algorithm>
#include <cctype>

namespace slothost::room {

// Invalid UTF-8 becomes the replacement character; the library's default handler would throw
// instead.
std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string Lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for most negative values, which a plain char can hold, hence the cast.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view PathOf(std::string_view target) {
  const size_t q = target.find('?');
  return q == std::string_view::npos ? target : target.substr(0, q);
}

std::string_view QueryOf(std::string_view target) {
  const size_t q = target.find('?');
  return q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
}

// The whole pair has to match: "a=1" is found in "b=2&a=1" but not in "a=10".
bool HasQueryPair(std::string_view query, std::string_view pair) {
  while (!query.empty()) {
    const size_t amp = query.find('&');
    if (query.substr(0, amp) == pair) return true;
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return false;
}

// The first match wins. "key=" gives an empty value, while "key" without an equals sign is passed
// over.
std::optional<std::string_view> QueryValue(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    if (part.size() > key.size() && part.substr(0, key.size()) == key && part[key.size()] == '=') {
      return part.substr(key.size() + 1);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// Beast keeps fields of one name next to each other, so the walk can end at the first other name.
// An absent cookie and one with an empty value both give an empty string.
std::string CookieValue(const Request& req, std::string_view name) {
  for (auto it = req.find(http::field::cookie); it != req.end() && it->name() == http::field::cookie;
       ++it) {
    std::string_view rest = it->value();
    while (!rest.empty()) {
      const size_t semi = rest.find(';');
      std::string_view part = rest.substr(0, semi);
      while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
      const size_t eq = part.find('=');
      if (eq != std::string_view::npos && part.substr(0, eq) == name) {
        return std::string(part.substr(eq + 1));
      }
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
  }
  return {};
}

bool OriginAllowed(const Request& req, const std::vector<std::string>& extra, bool secure) {
  const auto origin = req.find(http::field::origin);
  if (origin == req.end()) return false;
  const std::string o = Lower(origin->value());
  if (o == (secure ? "https://" : "http://") + Lower(req[http::field::host])) return true;
  return std::find(extra.begin(), extra.end(), o) != extra.end();
}

bool IsLoopback(const boost::asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).is_loopback();
  }
  return address.is_loopback();
}

bool HostShaped(std::string_view host) {
  if (host.empty() || host.size() > 255) return false;
  std::string_view name = host;
  if (host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    for (char c : host.substr(1, close - 1)) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    }
    name = {};
    host.remove_prefix(close + 1);
    if (!host.empty() && host.front() != ':') return false;
  } else {
    const size_t colon = host.find(':');
    name = host.substr(0, colon);
    host.remove_prefix(colon == std::string_view::npos ? host.size() : colon);
    if (name.empty()) return false;
    for (char c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
    }
  }
  if (host.empty()) return true;
  host.remove_prefix(1);  // the ':'
  // A colon needs one to five digits after it, so "room:" is refused.
  if (host.empty() || host.size() > 5) return false;
  return std::all_of(host.begin(), host.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

std::string ContentSecurityPolicy(std::string_view host, std::string_view inlineScript) {
  std::string connect = "connect-src 'self'";
  // HostShaped lets no blank, semicolon or quote through, so the host cannot add directives of its
  // own. A host that fails leaves just 'self'.
  if (HostShaped(host)) {
    const std::string h = Lower(host);
    connect += " ws://" + h + " wss://" + h;
  }
  std::string script = "script-src 'self'";
  if (!inlineScript.empty()) {
    script += " '";
    script += inlineScript;
    script += "'";
  }
  return "default-src 'self'; " + script + "; style-src 'self'; img-src 'self' blob:; " +
         connect + "; object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";
}

namespace {

// The name part of a Host header or of an origin's authority: lower case, without port and
// brackets, without a final dot.
std::string HostName(std::string_view authority) {
  std::string_view name = authority;
  if (!name.empty() && name.front() == '[') {
    // In "[::1]:80" the closing bracket is at 4, so three characters from position 1 are kept.
    // Without one the count is huge and substr takes the rest.
    name = name.substr(1, name.find(']') - 1);
  } else {
    name = name.substr(0, name.find(':'));
  }
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return Lower(name);
}

}  // namespace

bool HostAllowed(std::string_view host, const std::string& listenHost,
                 const std::vector<std::string>& origins) {
  if (!HostShaped(host)) return false;
  const std::string name = HostName(host);
  boost::system::error_code ec;
  const auto listen = boost::asio::ip::make_address(listenHost, ec);
  // A listenHost that is no numeric address refuses every host, even one named in `origins`.
  if (ec) return false;
  const bool wildcard = listen.is_unspecified();
  const auto literal = boost::asio::ip::make_address(name, ec);
  if (!ec) {
    // A literal other than the listening address can still match an origin below.
    if (wildcard || literal == listen) return true;
  } else if (name == "localhost" ||
             (name.size() > 10 && name.compare(name.size() - 10, 10, ".localhost") == 0)) {
    // ".localhost" has 10 characters; asking for more than 10 demands a label in front of it.
    if (wildcard || IsLoopback(listen)) return true;
  }
  for (const std::string& origin : origins) {
    const size_t scheme = origin.find("://");
    if (scheme == std::string::npos) continue;
    // Only the names are compared; the scheme and port of the origin play no part.
    if (HostName(std::string_view(origin).substr(scheme + 3)) == name) return true;
  }
  return false;
}

Response JsonResponse(const Request& req, http::status status, const Json& body) {
  Response res{status, req.version()};
  res.set(http::field::content_type, "application/json");
  res.set(http::field::cache_control, "no-store");
  res.body() = Dump(body);
  return res;
}

Response ErrorResponse(const Request& req, http::status status, const std::string& message) {
  return JsonResponse(req, status, {{"error", message}});
}

// Sets no Cache-Control, unlike JsonResponse.
Response TextResponse(const Request& req, http::status status, const char* type,
                      std::string body) {
  Response res{status, req.version()};
  res.set(http::field::content_type, type);
  res.body() = std::move(body);
  return res;
}

}  // namespace slothost::room
