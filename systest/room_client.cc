/*
 * Makes the account requests of a simulated player over HTTP. Each POST opens its own loopback
 * connection, sends one request and reads one reply, so calls share no state. Sign-up and login
 * both go through that POST, repeat it while the room is busy, and turn the final reply into an id
 * and a session cookie.
 */
#include "systest/room_client.h"

#include <chrono>
#include <utility>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

namespace slothost::systest {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

tcp::endpoint Loopback(uint16_t port) {
  return {net::ip::address_v4::loopback(), port};
}

std::string HostOf(uint16_t port) {
  return "127.0.0.1:" + std::to_string(port);
}

// The pause before asking a busy room again.
constexpr auto kBusyPause = std::chrono::milliseconds(20);

}  // namespace

// The strings are taken by value so that the coroutine frame owns them while it is suspended.
net::awaitable<HttpAnswer> PostJson(uint16_t port, std::string target, std::string body,
                                    std::string cookie) {
  HttpAnswer answer;
  tcp::socket socket(co_await net::this_coro::executor);
  beast::error_code ec;
  co_await socket.async_connect(Loopback(port), net::redirect_error(net::use_awaitable, ec));
  if (ec) co_return answer;
  http::request<http::string_body> req{http::verb::post, target, 11};
  req.set(http::field::host, HostOf(port));
  req.set(http::field::content_type, "application/json");
  if (!cookie.empty()) req.set(http::field::cookie, cookie);
  req.body() = std::move(body);
  // Sets Content-Length from the body, so it has to come after the body is in place.
  req.prepare_payload();
  co_await http::async_write(socket, req, net::redirect_error(net::use_awaitable, ec));
  if (ec) co_return answer;
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  co_await http::async_read(socket, buffer, res, net::redirect_error(net::use_awaitable, ec));
  if (ec) co_return answer;
  answer.status = static_cast<int>(res.result_int());
  answer.body = res.body();
  const auto setCookie = res.find(http::field::set_cookie);
  if (setCookie != res.end()) {
    const std::string value(setCookie->value());
    // Cookie attributes are cut off: "sid=1; Path=/" gives "sid=1". With no semicolon, find
    // returns npos and the whole value is kept.
    answer.cookie = value.substr(0, value.find(';'));
  }
  socket.shutdown(tcp::socket::shutdown_both, ec);
  co_return answer;
}

net::awaitable<std::optional<Account>> Enter(uint16_t port, const std::string& name,
                                             const std::string& password, bool login,
                                             std::string* why) {
  const std::string body = nlohmann::json{{"name", name}, {"password", password}}.dump();
  for (;;) {
    const HttpAnswer answer = co_await PostJson(port, login ? "/api/login" : "/api/signup", body);
    if (answer.status == 503) {
      // The timer suspends only this coroutine; a blocking sleep would hold up the other players
      // on the thread.
      net::steady_timer pause(co_await net::this_coro::executor, kBusyPause);
      co_await pause.async_wait(net::use_awaitable);
      continue;
    }
    // A failed connection ends here too, with status 0.
    if (answer.status != 200 || answer.cookie.empty()) {
      *why = "HTTP " + std::to_string(answer.status) + " " + answer.body;
      co_return std::nullopt;
    }
    // Malformed JSON gives a discarded value instead of an exception, and is_object rejects it.
    // The contains test must precede the lookup, since indexing a const object needs the key to
    // exist.
    const nlohmann::json json = nlohmann::json::parse(answer.body, nullptr, false);
    if (!json.is_object() || !json.contains("id") || !json["id"].is_number_integer()) {
      *why = "no id in " + answer.body;
      co_return std::nullopt;
    }
    co_return Account{json["id"].get<int32_t>(), answer.cookie};
  }
}

}  // namespace slothost::systest
