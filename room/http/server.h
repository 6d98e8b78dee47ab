// The room's network side: HTTP and WebSocket on one port, with Boost.Beast. The sockets'
// work runs on the threads of an IoPool, and so do routing, the static files and the account
// API's checks; what touches the room or the accounts database runs on the room's io_context
// (server_impl.h). The server accepts and routes: the web client's files and the client files
// (static_files.h), the account API (account_api.h), /healthz and /metrics (metrics.h); a
// WebSocket upgrade with a valid session becomes one player's connection to the Room
// (game_session.h, docs/ROOM_PROTOCOL.md).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "room/accounts/accounts.h"
#include "room/accounts/hash_pool.h"
#include "room/base/oplog.h"
#include "room/base/settings.h"
#include "room/http/io_pool.h"
#include "room/play/operator_routes.h"
#include "room/play/play_figures.h"
#include "room/play/room.h"

namespace slothost::room {

class SpinHistory;

struct ServerParts {
  const Settings& settings;
  Accounts& accounts;
  HashPool& hashes;
  Room& room;
  OperatorLog& log;
  std::filesystem::path webRoot;  // empty: no web client installed
  SpinHistory* history = nullptr;  // what /api/history reads; none: not served
  // The operator's page (/operator/, its API under /api/operator/ and its live feed
  // /operator/live); none: not served. Outlives the server.
  OperatorRoutes* operatorRoutes = nullptr;
  const PlayFigures* play = nullptr;  // what /metrics tells of play; none: left out
};

class Server {
 public:
  // `ioc` is the room's io_context, run by the room thread; `pool` does the socket work.
  // Every member function is called on the room thread. The pool's threads are stopped
  // before the server is destroyed.
  Server(boost::asio::io_context& ioc, IoPool& pool, ServerParts parts);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Reads TLSCERT and TLSKEY (when set) for the connections accepted from now on; false with
  // one line in `error` when a file does not load, and the certificate before stays.
  bool LoadCertificate(std::string* error);
  bool tls() const;
  // Binds (LISTEN, and REDIRECTHTTP when set) and starts accepting. False with a reason when
  // an address cannot be used.
  bool Listen(std::string* error);
  // The bound port of REDIRECTHTTP's listener; 0 without one.
  uint16_t redirectPort() const { return redirectPort_; }
  // The bound port (the chosen one when the setting asked for port 0).
  uint16_t port() const { return port_; }
  // Stops accepting new connections and ends idle HTTP connections; game connections go on
  // until the room closes them.
  void StopAccepting();
  // Open connections of every kind.
  size_t connections() const;
  // Calls `done` (from the loop) once no connection is open any more; at once if none is.
  void WhenAllClosed(std::function<void()> done);
  // Cuts every connection that is still open (the last step of a shutdown).
  void AbortAll();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
  uint16_t port_ = 0;
  uint16_t redirectPort_ = 0;
};

}  // namespace slothost::room
