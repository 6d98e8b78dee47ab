/*
 * Helpers for reading requests and building replies. The readers work on the raw text: nothing is
 * percent-decoded, and the target and query helpers return views that live only as long as their
 * argument. Error replies are JSON replies, so they share the same headers and the same
 * serialization.
 */
#include "room/http_common.h"

#include <algorithm>
#include <cctype>

namespace slothost::room {

// Bytes that are not valid UTF-8 become the replacement character; by default the library would
// throw on them.
std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string Lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for a negative char, hence the unsigned step.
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

// Compares whole pairs: in "a=1&b=2", "b=2" is found, but "b" or "b=" is not.
bool HasQueryPair(std::string_view query, std::string_view pair) {
  while (!query.empty()) {
    const size_t amp = query.find('&');
    if (query.substr(0, amp) == pair) return true;
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return false;
}

std::string CookieValue(const Request& req, std::string_view name) {
  // Beast keeps fields of one name next to each other, so the walk can end at the first other
  // name.
  for (auto it = req.find(http::field::cookie); it != req.end() && it->name() == http::field::cookie;
       ++it) {
    std::string_view rest = it->value();
    while (!rest.empty()) {
      const size_t semi = rest.find(';');
      std::string_view part = rest.substr(0, semi);
      while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
      // Only the first '=' splits, so "b=x=y" gives "x=y" for b. An absent cookie and an empty one
      // both give "".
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

// A request without Origin is refused. The origin is lowercased but `extra` is not, so its entries
// must be lowercase to match.
bool OriginAllowed(const Request& req, const std::vector<std::string>& extra) {
  const auto origin = req.find(http::field::origin);
  if (origin == req.end()) return false;
  const std::string o = Lower(origin->value());
  if (o == "http://" + Lower(req[http::field::host])) return true;
  return std::find(extra.begin(), extra.end(), o) != extra.end();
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

// Sets no Cache-Control, unlike JsonResponse; a caller that needs one adds it.
Response TextResponse(const Request& req, http::status status, const char* type,
                      std::string body) {
  Response res{status, req.version()};
  res.set(http::field::content_type, type);
  res.body() = std::move(body);
  return res;
}

}  // namespace slothost::room
