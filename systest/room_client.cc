#include "systest/room_client.h"

#include <chrono>
#include <utility>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

namespace slothost::systest {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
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
      net::steady_timer pause(co_await net::this_coro::executor, kBusyPause);
      co_await pause.async_wait(net::use_awaitable);
      continue;
    }
    if (answer.status != 200 || answer.cookie.empty()) {
      *why = "HTTP " + std::to_string(answer.status) + " " + answer.body;
      co_return std::nullopt;
    }
    const nlohmann::json json = nlohmann::json::parse(answer.body, nullptr, false);
    if (!json.is_object() || !json.contains("id") || !json["id"].is_number_integer()) {
      *why = "no id in " + answer.body;
      co_return std::nullopt;
    }
    co_return Account{json["id"].get<int32_t>(), answer.cookie};
  }
}

net::awaitable<bool> GameSocket::Open(uint16_t port, const std::string& cookie) {
  beast::error_code ec;
  co_await ws_.next_layer().async_connect(Loopback(port),
                                          net::redirect_error(net::use_awaitable, ec));
  if (ec) co_return false;
  const std::string host = HostOf(port);
  ws_.set_option(websocket::stream_base::decorator([cookie, host](websocket::request_type& req) {
    req.set(http::field::cookie, cookie);
    req.set(http::field::origin, "http://" + host);
  }));
  co_await ws_.async_handshake(host, "/ws", net::redirect_error(net::use_awaitable, ec));
  open_ = !ec;
  co_return open_;
}

net::awaitable<std::optional<Bytes>> GameSocket::Next() {
  while (open_) {
    buffer_.clear();
    beast::error_code ec;
    co_await ws_.async_read(buffer_, net::redirect_error(net::use_awaitable, ec));
    if (ec) {
      open_ = false;
      break;
    }
    if (!ws_.got_binary()) continue;
    const auto data = buffer_.cdata();
    const auto* bytes = static_cast<const uint8_t*>(data.data());
    co_return Bytes(bytes, bytes + data.size());
  }
  co_return std::nullopt;
}

net::awaitable<std::optional<Bytes>> GameSocket::NextOf(ReplyKind kind) {
  for (;;) {
    std::optional<Bytes> message = co_await Next();
    if (!message || KindByteOf(*message) == static_cast<uint8_t>(kind)) {
      co_return message;
    }
  }
}

net::awaitable<std::optional<std::string>> GameSocket::NextText() {
  while (open_) {
    buffer_.clear();
    beast::error_code ec;
    co_await ws_.async_read(buffer_, net::redirect_error(net::use_awaitable, ec));
    if (ec) {
      open_ = false;
      break;
    }
    if (ws_.got_text()) co_return beast::buffers_to_string(buffer_.cdata());
  }
  co_return std::nullopt;
}

net::awaitable<bool> GameSocket::Send(const Bytes& message) {
  if (!open_) co_return false;
  ws_.binary(true);
  beast::error_code ec;
  co_await ws_.async_write(net::buffer(message), net::redirect_error(net::use_awaitable, ec));
  if (ec) open_ = false;
  co_return open_;
}

net::awaitable<bool> GameSocket::SendText(const std::string& text) {
  if (!open_) co_return false;
  ws_.text(true);
  beast::error_code ec;
  co_await ws_.async_write(net::buffer(text), net::redirect_error(net::use_awaitable, ec));
  if (ec) open_ = false;
  co_return open_;
}

net::awaitable<void> GameSocket::Close() {
  if (!open_) co_return;
  open_ = false;
  beast::error_code ec;
  co_await ws_.async_close(websocket::close_code::normal,
                           net::redirect_error(net::use_awaitable, ec));
  // The room's own close frame and the end of the stream.
  while (!ec) {
    buffer_.clear();
    co_await ws_.async_read(buffer_, net::redirect_error(net::use_awaitable, ec));
  }
}

}  // namespace slothost::systest
