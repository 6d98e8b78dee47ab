// What the room's HTTP pieces share: the Beast types, the parts of a request the room
// reads (path, query, cookie, origin) and the JSON and text answers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

namespace slothost::room {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
using Json = nlohmann::json;

inline constexpr char kCookieName[] = "slotroom_session";
// The cookie that marks a browser that logged in to an account before (AccountApi).
inline constexpr char kDeviceCookieName[] = "slotroom_device";

// JSON text, invalid UTF-8 replaced rather than thrown on.
std::string Dump(const Json& j);
// ASCII lower case.
std::string Lower(std::string_view s);

// The path of a request target (before any '?') and its query (after it).
std::string_view PathOf(std::string_view target);
std::string_view QueryOf(std::string_view target);
// Whether the query holds `pair` ("key=value") as one of its &-separated parts.
bool HasQueryPair(std::string_view query, std::string_view pair);
// The value of the first "key=value" part of the query for `key`, as sent (not decoded).
std::optional<std::string_view> QueryValue(std::string_view query, std::string_view key);
// The value of cookie `name` in the request's Cookie headers; empty when none.
std::string CookieValue(const Request& req, std::string_view name);
// Whether the request's Origin is this room's own address (http:// and its Host) or one of
// `extra` (lower case); false without an Origin.
// `secure`: the request came over HTTPS (to the room or to a trusted proxy), so the room's
// own origin is https:// rather than http://.
bool OriginAllowed(const Request& req, const std::vector<std::string>& extra,
                   bool secure = false);

// Whether `address` is a loopback address (127.0.0.0/8, ::1, or IPv4-mapped 127.x).
bool IsLoopback(const boost::asio::ip::address& address);

// Whether `host` is a Host header's shape: a name or IPv4 address of letters, digits, '-'
// and '.', or a bracketed IPv6 address, with an optional ":port".
bool HostShaped(std::string_view host);

// The Content-Security-Policy of every answer: the page's own scripts, styles and images
// (and the blob: URLs of the reel images it downloads), fetches and the game socket to its
// own origin, no framing. `host` is the request's Host header; the socket's ws:// and wss://
// origins are named only when it is HostShaped. `inlineScript`, when not empty, is the hash
// source ("sha256-BASE64") of the one inline script a page holds (the page's import map),
// which the policy allows besides the page's own script files.
std::string ContentSecurityPolicy(std::string_view host, std::string_view inlineScript = {});

// Whether the room answers to the name in `host` (a Host header; its port is not compared):
// the literal of the listen address `listenHost` (any address literal when that is 0.0.0.0
// or ::), `localhost` and names under `.localhost` when the listener is a loopback or
// wildcard address, and the host of each of `origins` (lower case, "scheme://host[:port]").
// Any other name may be one that an attacker's DNS points at the room (rebinding).
bool HostAllowed(std::string_view host, const std::string& listenHost,
                 const std::vector<std::string>& origins);

Response JsonResponse(const Request& req, http::status status, const Json& body);
// {"error": message}.
Response ErrorResponse(const Request& req, http::status status, const std::string& message);
Response TextResponse(const Request& req, http::status status, const char* type,
                      std::string body);

}  // namespace slothost::room
