// A client of the room host for the process tests, speaking as the browser client does: an
// account over HTTP (sign-up, login, the session cookie) and a game connection over
// WebSocket whose binary frames are the module's messages and whose text frames are the
// room's own JSON. Everything is a coroutine on an
// io_context, so that one thread holds thousands of players.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>  // asio's awaitable uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "systest/commands.h"

namespace slothost::systest {

namespace net = boost::asio;

struct HttpAnswer {
  int status = 0;      // 0: no answer, the connection failed
  std::string body;    // JSON
  std::string cookie;  // name=value of the Set-Cookie header, or empty
};

// POSTs the JSON `body` to `target` of the room at 127.0.0.1:`port`.
net::awaitable<HttpAnswer> PostJson(uint16_t port, std::string target, std::string body,
                                    std::string cookie = "");

struct Account {
  int32_t id = 0;
  std::string cookie;  // the session
};

// Signs `name` up (`login` false) or in (`login` true), asking again after a short pause
// while the room answers that it is busy (503). Nothing when the room refuses or is gone;
// `why` then says what it answered.
net::awaitable<std::optional<Account>> Enter(uint16_t port, const std::string& name,
                                             const std::string& password, bool login,
                                             std::string* why);

// One game connection.
class GameSocket {
 public:
  explicit GameSocket(const net::any_io_executor& executor) : ws_(executor) {}

  // Connects and upgrades with the session cookie; false when the room refuses or is gone.
  net::awaitable<bool> Open(uint16_t port, const std::string& cookie);
  // The next module message (binary frame), text frames skipped; nothing once the connection
  // has ended.
  net::awaitable<std::optional<Bytes>> Next();
  // The next module message of `kind`, the others skipped.
  net::awaitable<std::optional<Bytes>> NextOf(ReplyKind kind);
  // The next of the room's own messages (text frame), module messages skipped; nothing once
  // the connection has ended.
  net::awaitable<std::optional<std::string>> NextText();
  // A module message as a binary frame; false when the connection has ended.
  net::awaitable<bool> Send(const Bytes& message);
  // One of the room's JSON messages as a text frame; false when the connection has ended.
  net::awaitable<bool> SendText(const std::string& text);
  // Closes the connection politely; a connection already gone is left as it is.
  net::awaitable<void> Close();

 private:
  boost::beast::websocket::stream<net::ip::tcp::socket> ws_;
  boost::beast::flat_buffer buffer_;
  bool open_ = false;
};

}  // namespace slothost::systest
