// What every connection of the server shares with it; held by the connections too, so that
// one whose last handler runs late still finds it. For the server's own files only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "room/account_api.h"
#include "room/server.h"

namespace slothost::room {

// The time a client has to send a request, or to finish a WebSocket handshake.
inline constexpr auto kRequestTimeout = std::chrono::seconds(30);

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  // An open connection, HTTP or game.
  struct Connection {
    virtual ~Connection() = default;
    virtual void Abort() = 0;
    virtual bool idle() const = 0;  // waiting for a request, nothing under way
    std::string address;  // the client's address, as counted in connectionsFrom
  };

  Impl(boost::asio::io_context& context, ServerParts p)
      : ioc(context),
        parts(std::move(p)),
        api(parts.settings, parts.accounts, parts.hashes, parts.room, parts.log, parts.history),
        acceptor(context),
        acceptRetry(context) {}

  boost::asio::io_context& ioc;
  ServerParts parts;
  AccountApi api;
  boost::asio::ip::tcp::acceptor acceptor;
  boost::asio::steady_timer acceptRetry;
  bool accepting = false;
  std::unordered_set<Connection*> connections;
  // The open connections of each client address; an address without any has no entry.
  std::unordered_map<std::string, int> connectionsFrom;
  std::function<void()> whenAllClosed;

  void Add(Connection* c, std::string address) {
    connections.insert(c);
    c->address = std::move(address);
    ++connectionsFrom[c->address];
  }
  void Forget(Connection* c) {
    if (connections.erase(c) != 0) {
      auto it = connectionsFrom.find(c->address);
      if (it != connectionsFrom.end() && --it->second <= 0) connectionsFrom.erase(it);
    }
    if (connections.empty() && whenAllClosed) {
      boost::asio::post(ioc, std::exchange(whenAllClosed, nullptr));
    }
  }
  void Accept();
};

}  // namespace slothost::room
