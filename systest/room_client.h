// A client of the room host for the process tests, speaking as the browser client does: an
// account over HTTP (sign-up, login, the session cookie) and the game connection of
// room/testing/game_client.h. Everything is a coroutine on an io_context, so that one
// thread holds thousands of players.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>  // asio's awaitable uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "room/testing/game_client.h"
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

// The game connection, one client for every test of the room.
using room::testing::GameClient;

}  // namespace slothost::systest
